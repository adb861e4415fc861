#pragma once
// Readers of the Linux /proc texts the statistics provider uses. Pure
// functions over strings: every one accepts any text, including short, odd or
// truncated lines (a file can change while it is read), and reports a text it
// can't use as an Error or by leaving the entry out. Safe from several threads.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/stats/stats.h"
#include "platform/stats/stats_calc.h"

namespace platform::proc {

// The file system types /proc/filesystems marks "nodev" (no backing device).
std::set<std::string, std::less<>> nodevFileSystems(std::string_view text);

// The mounts of a /proc/<pid>/mountinfo text, in file order. With `all`
// false, mounts whose type (its part before a '.', for "fuse.sshfs") is in
// `nodev` are left out. Lines that don't have the fields are skipped.
std::vector<Partition> mountInfo(
    std::string_view text, const std::set<std::string, std::less<>>& nodev,
    bool all);

// A mountinfo field with its octal escapes ("\040" for a space) decoded.
std::string unescapeMountField(std::string_view field);

// Seconds since boot, the first figure of /proc/uptime, cut to whole seconds.
base::Result<uint64_t> uptimeSeconds(std::string_view text);

// The three load averages at the start of /proc/loadavg.
base::Result<LoadAverages> loadAverages(std::string_view text);

// Figures of /proc/meminfo in bytes (the file writes kB).
struct MemInfo {
  std::optional<uint64_t> memTotal, memFree, memAvailable, buffers, cached,
      swapTotal, swapFree;
};
MemInfo memInfo(std::string_view text);
base::Result<VirtualMemory> virtualMemory(const MemInfo& m);
base::Result<SwapMemory> swapMemory(const MemInfo& m);

// Processor time counters of the "cpu" line of /proc/stat, in ticks. Busy is
// everything but idle and I/O wait; guest time is already inside user time.
base::Result<calc::CpuTicks> cpuTicks(std::string_view statText);

// One entry per "processor" block of /proc/cpuinfo, with its "model name"
// (empty where the block has none).
std::vector<CpuInfo> cpuInfo(std::string_view text);

// User and system time of a /proc/<pid>/stat line, in clock ticks. The
// command name in parentheses may hold spaces and parentheses itself.
struct ProcTicks {
  uint64_t user = 0;
  uint64_t system = 0;
};
base::Result<ProcTicks> processTicks(std::string_view statText);

// Resident pages, the second figure of /proc/<pid>/statm.
base::Result<uint64_t> residentPages(std::string_view statmText);

// The first argument of a NUL-separated /proc/<pid>/cmdline; empty when
// there is none (kernel threads, zombies).
std::string_view firstArgument(std::string_view cmdline);

// VERSION_ID of an /etc/os-release text, its quotes removed; empty when the
// text has none.
std::string osReleaseVersion(std::string_view text);

// The non-negative decimal number at the start of `text` after blanks;
// nothing when there is none or it overflows. `text` is advanced past it.
std::optional<uint64_t> takeNumber(std::string_view& text);

}  // namespace platform::proc
