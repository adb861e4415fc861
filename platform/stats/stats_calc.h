#pragma once
// The arithmetic and text rules the statistics providers share. They are kept
// out of the per-OS files so that they are tested on every system. All are pure
// but busyPercentOver, which waits. All are safe from several threads.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/stats/stats.h"

namespace platform::calc {

// Cumulative processor time counters of all processors together, in ticks.
struct CpuTicks {
  uint64_t busy = 0;
  uint64_t total = 0;
};

// Growth of busy time over growth of total time, times 100, held within 0 to
// 100. It is 0 when no time passed or the counters went back.
double busyPercent(CpuTicks before, CpuTicks after);

// The busy percentage of all processors over `interval`, as one figure:
// `ticks` read, the wait, `ticks` read again. The context's end cuts the wait
// short and fails the sample.
base::Result<std::vector<double>> busyPercentOver(
    const base::Context& ctx, std::chrono::nanoseconds interval,
    const std::function<base::Result<CpuTicks>()>& ticks);

// Usage of a file system from its block counts. `free` counts the blocks
// available to ordinary users. `used` is `volumeUsed` when the file system
// reports one, else the blocks in use. Used percent is used / (used + free) *
// 100, and 0 for an empty file system.
DiskUsage diskUsage(uint64_t blocks, uint64_t blocksFree,
                    uint64_t blocksAvailable, uint64_t blockSize,
                    std::optional<uint64_t> volumeUsed);

// Whether the volumes of this file system type share one container's space
// (APFS). Their block counts describe the whole container. A volume's own
// used space says nothing about how full the disk is. Since macOS 11, "/" is
// the small read-only System volume, and the data lives on another volume of
// the same container.
bool sharesContainer(std::string_view fsType);

// Usage of a volume in a shared container, from the container's figures. Used
// is total - free, so every volume of the container shows how full the disk is.
// `free` counts the blocks available to ordinary users.
DiskUsage containerUsage(uint64_t blocks, uint64_t blocksAvailable,
                         uint64_t blockSize);

// The mount flags of macOS's statfs that decide whether a mount is a physical
// disk. They are the values of <sys/mount.h>, checked against it where it is
// compiled.
inline constexpr uint32_t kMountLocal = 0x00001000;       // MNT_LOCAL
inline constexpr uint32_t kMountDontBrowse = 0x00100000;  // MNT_DONTBROWSE

// A physical disk: a local file system that the system does not hide from
// browsing. Network shares (SMB, NFS, AFP) are not local. Reading their usage
// can block far past any limit when the server is gone. Time Machine and the
// system's own volumes are marked not to be browsed.
bool physicalMount(uint32_t mountFlags);

// Memory from page counts. Available is (inactive + free) * page size. Used
// percent is 100 * (all - inactive - free) / all, where all is total / page
// size. Counts above all are held to all.
VirtualMemory memoryFromPages(uint64_t totalBytes, uint64_t pageSize,
                              uint64_t freePages, uint64_t inactivePages);

// The last segment of a path ("" for "" and for a path ending in '/').
std::string_view baseName(std::string_view path);

// The process name rule. The kernel keeps at most 15 characters of a name. So a
// short name of 15 or more gives way to the file name of the executable path,
// when that names one.
std::string processName(std::string_view shortName,
                        std::string_view executablePath);

// Whether the name rule needs the executable path for this short name.
bool needsExecutablePath(std::string_view shortName);

// The executable path in a macOS KERN_PROCARGS2 argument area: a 32-bit
// argument count, then the NUL-terminated path. Nothing when the area is too
// short or has no terminated path.
std::optional<std::string_view> procArgsExecutablePath(std::string_view area);

// How many of the units of a process's task times (proc_pidinfo) make one
// second. The kernel counts them in the hardware timer's ticks, whatever the
// calling program's architecture. An x86_64 build under Rosetta gets a 1/1
// timebase from mach_timebase_info, though the ticks run at 24 MHz. So the
// timer's rate (`tbFrequency`, from hw.tbfrequency) decides when it is known
// (not 0). Else the timebase decides, numer / denom nanoseconds per tick. Else
// the units are nanoseconds.
double taskTicksPerSecond(uint64_t tbFrequency, uint32_t numer, uint32_t denom);

// `ticks` at `ticksPerSecond` in seconds.
double ticksToSeconds(uint64_t ticks, double ticksPerSecond);

// ASCII lower case, white space removed at both ends (base/text.h).
std::string lowerTrimmed(std::string_view s);

}  // namespace platform::calc
