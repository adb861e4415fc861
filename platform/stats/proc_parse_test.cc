#include "platform/stats/proc_parse.h"

#include <gtest/gtest.h>

namespace platform::proc {
namespace {

constexpr std::string_view kFileSystems =
    "nodev\tsysfs\nnodev\ttmpfs\nnodev\tproc\n\text4\n\tvfat\nnodev\tfuse\n"
    "\tfuseblk\nnodev\toverlay\nnodev\n\n";

constexpr std::string_view kMountInfo =
    "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
    "27 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
    "30 27 8:1 / /media/usb\\040stick rw master:3 unbindable - vfat "
    "/dev/sdb1 rw\n"
    "31 27 0:40 / /home/me/remote rw - fuse.sshfs me@host: rw\n"
    "32 27 8:2 / /data rw - fuseblk /dev/sdc1 rw\n"
    "33 27 0:41 / /broken rw shared:2\n"
    "34 27\n"
    "\n"
    "35 27 0:42 / /var/lib/docker rw - overlay overlay rw";

std::vector<std::string> mountPoints(const std::vector<Partition>& ps) {
  std::vector<std::string> out;
  for (const auto& p : ps) out.push_back(p.mountPoint);
  return out;
}

TEST(MountInfo, PhysicalOnlyLeavesOutNodevTypesAndOddLines) {
  auto nodev = nodevFileSystems(kFileSystems);
  EXPECT_EQ(nodev, (std::set<std::string, std::less<>>{"sysfs", "tmpfs", "proc",
                                                       "fuse", "overlay"}));

  auto physical = mountInfo(kMountInfo, nodev, false);
  EXPECT_EQ(mountPoints(physical),
            (std::vector<std::string>{"/", "/media/usb stick", "/data"}));
  EXPECT_EQ(physical[0].device, "/dev/vda");
  EXPECT_EQ(physical[0].fsType, "ext4");
  EXPECT_EQ(physical[1].fsType, "vfat");

  EXPECT_EQ(mountPoints(mountInfo(kMountInfo, nodev, true)),
            (std::vector<std::string>{"/proc", "/", "/media/usb stick",
                                      "/home/me/remote", "/data",
                                      "/var/lib/docker"}));
}

TEST(MountInfo, UnescapesOctalAndKeepsOddBackslashes) {
  EXPECT_EQ(unescapeMountField("a\\040b\\011c\\134d\\012"), "a b\tc\\d\n");
  EXPECT_EQ(unescapeMountField("\\04"), "\\04");
  EXPECT_EQ(unescapeMountField("\\999x\\"), "\\999x\\");
  EXPECT_EQ(unescapeMountField(""), "");
}

}  // namespace
}  // namespace platform::proc
