#include "client/os/device.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace osprobe {
namespace {

int64_t devOf(const char* path) {
  struct stat st {};
  if (::lstat(path, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_dev);
}

TEST(Device, HomeDevFollowsLinksAndIsZeroWhenUnreadable) {
  EXPECT_EQ(homeDev("/"), devOf("/"));
  EXPECT_EQ(homeDev(""), 0);
  EXPECT_EQ(homeDev("/no/such/home"), 0);
}

TEST(Device, OtherDeviceAndMount) {
  const int64_t root = devOf("/");
  EXPECT_FALSE(isOtherDevice(root, root));
  EXPECT_TRUE(isOtherDevice(root, root + 1));
  EXPECT_FALSE(isOtherDevice(0, root + 1));  // no home device: no test

  EXPECT_FALSE(isOtherMount(root, "/"));
  EXPECT_TRUE(isOtherMount(root + 1, "/"));
  EXPECT_FALSE(isOtherMount(0, "/"));
  EXPECT_TRUE(isOtherMount(0, "/no/such/entry"));  // unreadable: skipped
  // /proc is its own file system wherever it is mounted.
  if (devOf("/proc") >= 0 && devOf("/proc") != root) {
    EXPECT_TRUE(isOtherMount(root, "/proc"));
  }
}

}  // namespace
}  // namespace osprobe
