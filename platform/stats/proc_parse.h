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

// A mountinfo field with its octal escapes ("\040" for a space) decoded.
std::string unescapeMountField(std::string_view field);

// One line of a mountinfo text, its fields decoded.
struct Mount {
  std::string device;      // "major:minor" of the file system
  std::string root;        // the folder of the file system mounted here
  std::string mountPoint;  // absolute
  std::string fsType;      // "ext4", "fuse.sshfs"
  std::string source;      // "/dev/sda2", "server:/export", "tmpfs"
  std::string superOptions;
};
// Every mount of a mountinfo text, in file order (the order they were
// mounted in); lines without the fields are skipped.
std::vector<Mount> mounts(std::string_view text);

// The disks a person knows, chosen from a mountinfo text by its fields
// alone, so that nothing is asked of a file system that may hang:
//
// - "/" first, whatever its type (in a container it is an overlay);
// - then, in mount order, file systems on a block device ("/dev/..."), so no
//   pseudo, memory, overlay or network file system and nothing through FUSE
//   but a block device's ("fuseblk"); no image (squashfs, as snaps are
//   mounted, or erofs); no type `nodev` names (/proc/filesystems's "nodev"
//   types, the part before a '.' counting for "fuse.sshfs");
// - a bind mount of a part of a file system (its root not "/") is left out,
//   except a btrfs subvolume mounted by name ("subvol=");
// - under /media and /run/media, where removable media are mounted for each
//   person, only those of `user`;
// - each file system once, at its first mount (a mount point mounted over
//   counts by its last mount).
std::vector<Partition> realDisks(
    std::string_view text, const std::set<std::string, std::less<>>& nodev,
    std::string_view user);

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

// The version to show for os-release's `versionId`, given the text of
// /etc/debian_version: its point release ("12.11") when that is `versionId`
// or continues it with a dot and digits; otherwise `versionId` (testing's
// "trixie/sid", or Ubuntu's file that names the Debian it builds on).
std::string pointRelease(std::string_view versionId,
                         std::string_view debianVersion);

// The non-negative decimal number at the start of `text` after blanks;
// nothing when there is none or it overflows. `text` is advanced past it.
std::optional<uint64_t> takeNumber(std::string_view& text);

}  // namespace platform::proc
