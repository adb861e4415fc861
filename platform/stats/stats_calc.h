#pragma once
// The arithmetic and text rules the statistics providers share, kept out of
// the per-OS files so that they are tested on every system. Pure functions:
// safe from several threads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/stats/stats.h"

namespace platform::calc {

// Cumulative processor time counters of all processors together, in ticks.
struct CpuTicks {
  uint64_t busy = 0;
  uint64_t total = 0;
};

// Growth of busy time over growth of total time, times 100, held within 0 to
// 100; 0 when no time passed (or the counters went back).
double busyPercent(CpuTicks before, CpuTicks after);

// Usage of a file system from its block counts. `free` counts the blocks
// available to ordinary users; `used` is `volumeUsed` when the file system
// reports one, else the blocks in use; used percent is used / (used + free)
// * 100, 0 for an empty file system.
DiskUsage diskUsage(uint64_t blocks, uint64_t blocksFree,
                    uint64_t blocksAvailable, uint64_t blockSize,
                    std::optional<uint64_t> volumeUsed);

// Memory from page counts: available = (inactive + free) * page size, used
// percent = 100 * (all - inactive - free) / all, where all is total / page
// size. Counts above all are held to all.
VirtualMemory memoryFromPages(uint64_t totalBytes, uint64_t pageSize,
                              uint64_t freePages, uint64_t inactivePages);

// The last segment of a path ("" for "" and for a path ending in '/').
std::string_view baseName(std::string_view path);

// The process name rule: the kernel keeps at most 15 characters of a name, so
// a short name of 15 or more is replaced by the file name of the executable
// path when that names one.
std::string processName(std::string_view shortName,
                        std::string_view executablePath);

// Whether the name rule needs the executable path for this short name.
bool needsExecutablePath(std::string_view shortName);

// The executable path in a macOS KERN_PROCARGS2 argument area: a 32-bit
// argument count, then the NUL-terminated path. Nothing when the area is too
// short or has no terminated path.
std::optional<std::string_view> procArgsExecutablePath(std::string_view area);

// Mach absolute time units to seconds with the timebase numer / denom.
double machTimeSeconds(uint64_t t, uint32_t numer, uint32_t denom);

// ASCII lower case, white space removed at both ends.
std::string lowerTrimmed(std::string_view s);

}  // namespace platform::calc
