#include "client/os_linux/encryption.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/stats/proc_parse.h"

namespace os {
namespace {

TEST(MountHolding, TheLongestCoveringMountPointWins) {
  const char* info =
      "22 1 254:0 / / rw - ext4 /dev/vda rw\n"
      "30 22 8:2 / /home rw shared:1 - ext4 /dev/sda2 rw\n"
      "31 30 8:3 / /home/an rw - ext4 /dev/sda3 rw\n"
      "32 30 8:4 / /home/anna\\040b rw - xfs /dev/sda4 rw\n"
      "33 22 8:5 / /home rw - btrfs /dev/sda5 rw\n"
      "short line\n";
  auto mounts = platform::proc::mounts(info);
  const struct {
    const char* path;
    const char* device;
    const char* mountPoint;
    const char* fsType;
  } cases[] = {
      {"/home/anna", "8:5", "/home", "btrfs"},
      {"/home/anna b/x", "8:4", "/home/anna b", "xfs"},
      {"/home/an", "8:3", "/home/an", "ext4"},
      {"/homely", "254:0", "/", "ext4"},
  };
  for (const auto& c : cases) {
    auto m = mountHolding(mounts, c.path);
    ASSERT_TRUE(m.has_value()) << c.path;
    EXPECT_EQ(m->device, c.device) << c.path;
    EXPECT_EQ(m->mountPoint, c.mountPoint) << c.path;
    EXPECT_EQ(m->fsType, c.fsType) << c.path;
  }
  EXPECT_EQ(mountHolding({}, "/home"), std::nullopt);
}

}  // namespace
}  // namespace os
