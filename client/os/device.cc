#include "client/os/device.h"

#include <sys/stat.h>

namespace osprobe {

int64_t homeDev(const std::string& home) {
  struct stat st {};
  if (home.empty() || ::stat(home.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_dev);
}

bool isOtherDevice(int64_t homeDevice, int64_t dev) {
  return homeDevice != 0 && dev != homeDevice;
}

bool isOtherMount(int64_t homeDevice, const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return true;
  return isOtherDevice(homeDevice, static_cast<int64_t>(st.st_dev));
}

bool isOtherMountId(uint64_t homeMount, uint64_t mount) {
  return homeMount != 0 && mount != 0 && mount != homeMount;
}

}  // namespace osprobe
