#pragma once
// The Linux statistics provider. The places it reads from are parameters, so
// tests can point it at a made-up /proc tree. `makeStats()` uses the real ones.

#include <sys/statvfs.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/stats/stats.h"

namespace platform {

struct LinuxSources {
  std::string proc = "/proc";
  std::string osRelease = "/etc/os-release";
  // Debian's point release ("12.11"), which os-release leaves out.
  std::string debianVersion = "/etc/debian_version";
  // Whose removable media (under /media/USER and /run/media/USER) are among
  // the disks; makeStats() takes the effective user's name.
  std::string user;
  // How long a disk's figures are waited for. A file system that doesn't
  // answer (a dying drive, a hung mount) is left out rather than holding up
  // the call. Its reading goes on in the background. Until that reading
  // comes back, the disk is left out at once.
  std::chrono::milliseconds statLimit{2000};
  // The reading itself; tests put one that hangs in its place.
  std::function<int(const char* path, struct statvfs* out)> statvfs = ::statvfs;
};

std::unique_ptr<Stats> makeLinuxStats(LinuxSources sources);

}  // namespace platform
