#pragma once
// The top processes sampler. It finds the processes that used the most
// processor time during a one-second sample, and those that hold the most
// resident memory. It reads them through the statistics provider. A run owns
// all its state, so runs on several threads at once are independent. The
// provider must be safe from several threads, as the real ones are.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/json.h"
#include "platform/stats/stats.h"

namespace tools {

struct procRow {
  std::string name;  // never empty
  int32_t pid = 0;
  double cpuPercent = 0;  // of one processor, one decimal; 0 when not measured
  uint64_t memoryMb = 0;  // resident millions of bytes, rounded down

  // {"name", "pid", "cpu_percent", "memory_mb"} in this order.
  json::Value toJson() const;
};

struct TopProcesses {
  std::vector<procRow> byCpu;
  std::vector<procRow> byMemory;

  // {"by_cpu": ..., "by_memory": ...}; an empty list is null.
  json::Value toJson() const;
};

// The sample's length and its monotonic clock; tests shorten the one and
// drive the other.
struct SampleTiming {
  std::chrono::nanoseconds interval = std::chrono::seconds(1);
  std::function<base::Clock::time_point()> now = [] {
    return base::Clock::now();
  };
};

// Samples every process's processor time twice, `timing.interval` apart, and
// keeps the first n rows of each list. Nothing when the process list can't be
// read or `ctx` ends before the interval is over.
std::optional<TopProcesses> topProcesses(const base::Context& ctx,
                                         platform::Stats& stats, size_t n,
                                         const SampleTiming& timing = {});

}  // namespace tools
