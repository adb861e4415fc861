#pragma once
// The system statistics provider: the one way the tools read the machine's host
// facts, processor, load, memory, swap, processes and disks. Each operation
// takes the call's context and returns its value or an Error. A caller that
// gets an Error goes without that value.
//
// `main` makes one provider at start with `makeStats()` and owns it; the tools
// share it. Implementations keep no state that changes after construction. The
// one exception is the Linux provider's record of disks that didn't answer,
// kept under a lock. So every operation is safe from several threads at once.
// Processes come and go while they are read. An operation on a process that has
// ended fails for that process only.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace platform {

// The handle of a process is its process id.
using Pid = int32_t;

struct HostInfo {
  std::string platform;         // "darwin", "linux"
  std::string platformVersion;  // trimmed, lower case; may be empty
  std::string kernelArch;       // "arm64", "x86_64"
  uint64_t uptimeSeconds = 0;
};

struct CpuInfo {
  std::string modelName;  // may be empty
};

struct LoadAverages {
  double load1 = 0;
  double load5 = 0;
  double load15 = 0;
};

struct VirtualMemory {
  uint64_t total = 0;
  uint64_t available = 0;
  double usedPercent = 0;
};

struct SwapMemory {
  uint64_t total = 0;
  uint64_t used = 0;
};

// Processor time a process has used so far.
struct ProcessTimes {
  double user = 0;    // seconds
  double system = 0;  // seconds
};

struct Partition {
  std::string device;
  std::string mountPoint;
  std::string fsType;
};

struct DiskUsage {
  uint64_t total = 0;
  uint64_t free = 0;  // available to ordinary users
  // On APFS total - free: the container's figures, which every volume in it
  // shares.
  uint64_t used = 0;
  double usedPercent = 0;  // used / (used + free) * 100
};

class Stats {
 public:
  virtual ~Stats() = default;

  virtual base::Result<HostInfo> hostInfo(const base::Context& ctx) = 0;
  // One entry per logical processor on Linux, one for the package on macOS;
  // may be empty.
  virtual base::Result<std::vector<CpuInfo>> cpuInfo(
      const base::Context& ctx) = 0;
  // The busy share of all processors together over `interval`, as one value
  // from 0 to 100 in a list. Waits the interval out on `ctx` and fails with
  // the context's error as soon as it ends.
  virtual base::Result<std::vector<double>> cpuPercent(
      const base::Context& ctx, std::chrono::nanoseconds interval) = 0;
  virtual base::Result<LoadAverages> loadAverages(const base::Context& ctx) = 0;
  virtual base::Result<VirtualMemory> virtualMemory(
      const base::Context& ctx) = 0;
  virtual base::Result<SwapMemory> swapMemory(const base::Context& ctx) = 0;

  // Every existing process, in ascending order of process id.
  virtual base::Result<std::vector<Pid>> processes(
      const base::Context& ctx) = 0;
  // The command name; may be empty.
  virtual base::Result<std::string> processName(const base::Context& ctx,
                                                Pid pid) = 0;
  virtual base::Result<ProcessTimes> processTimes(const base::Context& ctx,
                                                  Pid pid) = 0;
  // Resident memory in bytes.
  virtual base::Result<uint64_t> processMemory(const base::Context& ctx,
                                               Pid pid) = 0;

  // The mounted partitions. With `all` false, only those on physical file
  // systems. On macOS those are local ones not hidden from browsing: no network
  // shares, Time Machine or system volumes.
  virtual base::Result<std::vector<Partition>> diskPartitions(
      const base::Context& ctx, bool all) = 0;
  // Whether the physical partition at `mountPoint` is one of the disks a
  // person is shown. By default, as on macOS, "/" and the volumes under
  // "/Volumes/"; the Linux provider's physical partitions are the disks to
  // show already.
  virtual bool shownDisk(std::string_view mountPoint) const;
  // May wait for the file system, on Linux at most a bounded time.
  virtual base::Result<DiskUsage> diskUsage(const base::Context& ctx,
                                            const std::string& mountPoint) = 0;
};

// The provider of the system this program was built for.
std::unique_ptr<Stats> makeStats();

// The number of logical processors the system reports now; at least 1. Read
// once at start by `main` (the tools report the figure from then).
int logicalProcessors();

}  // namespace platform
