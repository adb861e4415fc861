#pragma once
// The Linux statistics provider, with the places it reads from as parameters
// so that tests can point it at a made-up /proc tree. `makeStats()` uses the
// real ones.

#include <memory>
#include <string>

#include "platform/stats/stats.h"

namespace platform {

struct LinuxSources {
  std::string proc = "/proc";
  std::string osRelease = "/etc/os-release";
};

std::unique_ptr<Stats> makeLinuxStats(LinuxSources sources);

}  // namespace platform
