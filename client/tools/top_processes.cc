#include "client/tools/top_processes.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace tools {
namespace {

// Ten times the value plus 0.5, cut toward zero, over ten. A negative
// difference (a reused process id) goes through the same formula. Adding 0.0
// turns a -0 from a small negative value into 0.
double oneDecimal(double v) {
  return std::trunc(v * 10 + 0.5) / 10 + 0.0;
}

json::Value rowsJson(const std::vector<procRow>& rows) {
  json::Array items;
  items.reserve(rows.size());
  for (const auto& r : rows) items.push_back(r.toJson());
  return json::listOrNull(std::move(items));
}

using FirstPass = std::unordered_map<platform::Pid, double>;

FirstPass firstPass(const base::Context& ctx, platform::Stats& stats,
                    const std::vector<platform::Pid>& pids) {
  FirstPass times;
  times.reserve(pids.size());
  for (platform::Pid pid : pids) {
    auto t = stats.processTimes(ctx, pid);
    if (t.ok()) times.emplace(pid, t.value().user + t.value().system);
  }
  return times;
}

std::vector<procRow> secondPass(const base::Context& ctx,
                                platform::Stats& stats,
                                const std::vector<platform::Pid>& pids,
                                const FirstPass& first, double elapsed) {
  std::vector<procRow> rows;
  rows.reserve(pids.size());
  for (platform::Pid pid : pids) {
    auto name = stats.processName(ctx, pid);
    if (!name.ok() || name.value().empty()) continue;
    procRow row{std::move(name).value(), pid, 0, 0};
    auto now = stats.processTimes(ctx, pid);
    auto before = first.find(pid);
    if (now.ok() && before != first.end() && elapsed > 0) {
      double used = now.value().user + now.value().system - before->second;
      row.cpuPercent = oneDecimal(used / elapsed * 100);
    }
    auto memory = stats.processMemory(ctx, pid);
    if (memory.ok()) row.memoryMb = memory.value() / 1'000'000;
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

json::Value procRow::toJson() const {
  return json::Record{{"name", name},
                      {"pid", static_cast<int64_t>(pid)},
                      {"cpu_percent", cpuPercent},
                      {"memory_mb", static_cast<int64_t>(memoryMb)}};
}

json::Value TopProcesses::toJson() const {
  return json::Map{{"by_cpu", rowsJson(byCpu)},
                   {"by_memory", rowsJson(byMemory)}};
}

std::optional<TopProcesses> topProcesses(const base::Context& ctx,
                                         platform::Stats& stats, size_t n,
                                         const SampleTiming& timing) {
  auto pids = stats.processes(ctx);
  if (!pids.ok()) return std::nullopt;
  FirstPass first = firstPass(ctx, stats, pids.value());

  auto start = timing.now();
  if (ctx.waitFor(timing.interval)) return std::nullopt;
  double elapsed = std::chrono::duration<double>(timing.now() - start).count();

  TopProcesses top;
  top.byCpu = secondPass(ctx, stats, pids.value(), first, elapsed);
  top.byMemory = top.byCpu;
  // Ties come out in no particular order, so no stable sort is needed.
  std::sort(top.byCpu.begin(), top.byCpu.end(),
            [](const procRow& a, const procRow& b) {
              return a.cpuPercent > b.cpuPercent;
            });
  std::sort(top.byMemory.begin(), top.byMemory.end(),
            [](const procRow& a, const procRow& b) {
              return a.memoryMb > b.memoryMb;
            });
  if (top.byCpu.size() > n) top.byCpu.resize(n);
  if (top.byMemory.size() > n) top.byMemory.resize(n);
  return top;
}

}  // namespace tools
