#include "platform/stats/stats.h"

#include <thread>

namespace platform {

bool Stats::shownDisk(std::string_view mountPoint) const {
  return mountPoint == "/" || mountPoint.starts_with("/Volumes/");
}

int logicalProcessors() {
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

}  // namespace platform
