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

std::vector<std::string> mountPoints(const std::vector<Mount>& ms) {
  std::vector<std::string> out;
  for (const auto& m : ms) out.push_back(m.mountPoint);
  return out;
}

TEST(MountInfo, NodevTypesAndEveryMountSkippingOddLines) {
  auto nodev = nodevFileSystems(kFileSystems);
  EXPECT_EQ(nodev, (std::set<std::string, std::less<>>{"sysfs", "tmpfs", "proc",
                                                       "fuse", "overlay"}));

  auto all = mounts(kMountInfo);
  EXPECT_EQ(mountPoints(all),
            (std::vector<std::string>{"/proc", "/", "/media/usb stick",
                                      "/home/me/remote", "/data",
                                      "/var/lib/docker"}));
  EXPECT_EQ(all[1].source, "/dev/vda");
  EXPECT_EQ(all[1].fsType, "ext4");
  EXPECT_EQ(all[2].fsType, "vfat");
  EXPECT_EQ(all[3].fsType, "fuse.sshfs");
}

TEST(MountInfo, UnescapesOctalAndKeepsOddBackslashes) {
  EXPECT_EQ(unescapeMountField("a\\040b\\011c\\134d\\012"), "a b\tc\\d\n");
  EXPECT_EQ(unescapeMountField("\\04"), "\\04");
  EXPECT_EQ(unescapeMountField("\\999x\\"), "\\999x\\");
  EXPECT_EQ(unescapeMountField(""), "");
}

// A desktop's mount table with what a disk list must leave out.
constexpr std::string_view kDesktopMounts =
    "21 27 0:20 / /proc rw - proc proc rw\n"
    "22 27 0:21 / /sys rw - sysfs sysfs rw\n"
    "23 27 0:5 / /dev rw - devtmpfs udev rw\n"
    "25 27 0:23 / /run rw - tmpfs tmpfs rw\n"
    "27 1 254:1 / / rw shared:1 - ext4 /dev/mapper/vg-root rw\n"
    // The same file system again, whole and in part: listed once.
    "28 27 254:1 / /mnt/root\\040again rw - ext4 /dev/mapper/vg-root rw\n"
    "29 27 8:1 / /boot rw shared:2 - ext2 /dev/sda1 rw\n"
    "30 27 254:2 / /home rw shared:3 - ext4 /dev/mapper/vg-home rw\n"
    "31 30 254:2 /me/keys /home/me/Documents/keys rw - ext4 "
    "/dev/mapper/vg-home rw\n"
    "32 27 8:3 /etc /srv/etcview rw - ext4 /dev/sda3 rw\n"
    // Snaps: squashfs images on loop devices, and the snap's own FUSE.
    "40 27 7:0 / /snap/core22/1380 ro - squashfs /dev/loop0 ro\n"
    "41 27 0:50 / /snap/firefox/4173 ro - fuse.snapfuse snapfuse ro\n"
    "42 27 0:51 / /var/lib/docker/overlay2/x/merged rw - overlay overlay rw\n"
    "43 25 0:52 / /run/user/1000 rw - tmpfs tmpfs rw\n"
    "44 43 0:53 / /run/user/1000/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw\n"
    "45 30 0:54 / /home/me/remote rw - fuse.sshfs me@host:/ rw\n"
    "46 27 0:55 / /mnt/nfs rw - nfs4 server:/export rw\n"
    "47 27 0:56 / /mnt/share rw - cifs //server/share rw\n"
    "48 27 0:57 / /mnt/auto rw - autofs systemd-1 rw\n"
    // A device path as the source of a network type is still a network.
    "49 27 0:58 / /mnt/odd rw - nfs /dev/sdz rw\n"
    // Removable media: the person's own, with a space and Cyrillic in the
    // name, through FUSE for NTFS, and someone else's.
    "50 27 8:17 / /media/me/USB\\040Диск rw - vfat /dev/sdb1 rw\n"
    "51 27 8:33 / /run/media/me/Backup rw - fuseblk /dev/sdc1 rw\n"
    "52 27 8:49 / /media/other/Stick rw - exfat /dev/sdd1 rw\n"
    "53 27 8:65 / /media/usb0 rw - vfat /dev/sde1 rw\n"
    // A btrfs disk: the top by its subvolume, a bind of a folder in it.
    "60 27 0:40 /@data /data rw - btrfs /dev/nvme0n1p3 "
    "rw,ssd,subvolid=257,subvol=/@data\n"
    "61 27 0:40 /@data/x /srv/x rw - btrfs /dev/nvme0n1p3 "
    "rw,ssd,subvolid=257,subvol=/@data\n"
    // A mount point mounted over: its last mount is what is seen.
    "70 27 8:81 / /var rw - ext4 /dev/sdf1 rw\n"
    "71 27 0:60 / /var rw - tmpfs tmpfs rw\n"
    "72 27 8:97 / /opt rw - ext4 /dev/sdg1 rw\n"
    "73 27 8:98 / /opt rw - xfs /dev/sdg2 rw\n"
    "74 27\n";

TEST(RealDisks, RootFirstThenEachBlockDeviceFileSystemOnce) {
  auto nodev = nodevFileSystems(kFileSystems);
  auto disks = realDisks(kDesktopMounts, nodev, "me");
  EXPECT_EQ(mountPoints(disks), (std::vector<std::string>{
                                    "/", "/boot", "/home", "/media/me/USB Диск",
                                    "/run/media/me/Backup", "/data", "/opt"}));
  ASSERT_EQ(disks.size(), 7u);
  EXPECT_EQ(disks[0].device, "/dev/mapper/vg-root");
  EXPECT_EQ(disks[4].fsType, "fuseblk");
  EXPECT_EQ(disks[6].fsType, "xfs");

  // Without a user no one's removable media; without /proc/filesystems the
  // same disks.
  EXPECT_EQ(mountPoints(realDisks(kDesktopMounts, {}, "")),
            (std::vector<std::string>{"/", "/boot", "/home", "/data", "/opt"}));
  // A user name that only begins another's.
  EXPECT_EQ(mountPoints(realDisks(kDesktopMounts, nodev, "othe")),
            (std::vector<std::string>{"/", "/boot", "/home", "/data", "/opt"}));
}

TEST(RealDisks, RootIsListedWhateverItIs) {
  // A container: "/" is an overlay, the only block device a bound file.
  constexpr std::string_view kContainer =
      "500 400 0:90 / / rw - overlay overlay rw,lowerdir=/a:/b\n"
      "501 500 0:91 / /proc rw - proc proc rw\n"
      "502 500 254:0 /var/lib/docker/containers/c/hosts /etc/hosts rw - "
      "ext4 /dev/vda rw\n"
      "503 500 0:92 / /dev/shm rw - tmpfs shm rw\n";
  auto disks = realDisks(kContainer, nodevFileSystems(kFileSystems), "me");
  ASSERT_EQ(mountPoints(disks), std::vector<std::string>{"/"});
  EXPECT_EQ(disks[0].fsType, "overlay");
  EXPECT_TRUE(realDisks("", {}, "me").empty());
}

TEST(MountInfo, MountsKeepRootSourceAndOptionsDecoded) {
  auto all = mounts(
      "31 30 254:2 /me/a\\134b /home/x\\011y rw master:1 - ext4 /dev/a\\040b "
      "rw,errors=remount-ro\n"
      "32 30 1:2 / /short\n");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].device, "254:2");
  EXPECT_EQ(all[0].root, "/me/a\\b");
  EXPECT_EQ(all[0].mountPoint, "/home/x\ty");
  EXPECT_EQ(all[0].source, "/dev/a b");
  EXPECT_EQ(all[0].superOptions, "rw,errors=remount-ro");
}

TEST(ProcFigures, UptimeAndLoadAverages) {
  EXPECT_EQ(uptimeSeconds("90061.93 170000.12\n").value(), 90061u);
  EXPECT_EQ(uptimeSeconds("0.00 0.00").value(), 0u);
  for (std::string_view bad :
       {"", "\n", "-5.0 1", "x 1", "99999999999999999999999 1"})
    EXPECT_FALSE(uptimeSeconds(bad).ok()) << bad;

  auto load = loadAverages("1.25 0.05 12.50 2/345 6789\n");
  ASSERT_TRUE(load.ok());
  EXPECT_DOUBLE_EQ(load.value().load1, 1.25);
  EXPECT_DOUBLE_EQ(load.value().load5, 0.05);
  EXPECT_DOUBLE_EQ(load.value().load15, 12.5);
  EXPECT_DOUBLE_EQ(loadAverages("3 4 5").value().load5, 4);
  for (std::string_view bad : {"", "1.0 2.0", "1.0 x 3.0", "a b c"})
    EXPECT_FALSE(loadAverages(bad).ok()) << bad;
}

TEST(ProcFigures, MemoryAndSwap) {
  constexpr std::string_view kMeminfo =
      "MemTotal:        8000000 kB\n"
      "MemFree:          500000 kB\n"
      "MemAvailable:    2000000 kB\n"
      "Buffers:          100000 kB\n"
      "Cached:          1000000 kB\n"
      "SwapCached:            0 kB\n"
      "SwapTotal:       1000000 kB\n"
      "SwapFree:         750000 kB\n"
      "odd line\n"
      "HugePages_Total:       0\n";
  auto mem = virtualMemory(memInfo(kMeminfo));
  ASSERT_TRUE(mem.ok());
  EXPECT_EQ(mem.value().total, 8'192'000'000u);
  EXPECT_EQ(mem.value().available, 2'048'000'000u);
  EXPECT_DOUBLE_EQ(mem.value().usedPercent, 75.0);
  auto swap = swapMemory(memInfo(kMeminfo));
  ASSERT_TRUE(swap.ok());
  EXPECT_EQ(swap.value().total, 1'024'000'000u);
  EXPECT_EQ(swap.value().used, 256'000'000u);

  // Old kernels have no MemAvailable: free plus buffers plus cache.
  auto old = virtualMemory(
      memInfo("MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 50 kB\n"
              "Cached: 250 kB\n"));
  ASSERT_TRUE(old.ok());
  EXPECT_EQ(old.value().available, 400u * 1024);
  EXPECT_DOUBLE_EQ(old.value().usedPercent, 60.0);

  // Figures out of line are held, never negative.
  auto odd = memInfo(
      "MemTotal: 10 kB\nMemAvailable: 20 kB\nSwapTotal: 0 kB\n"
      "SwapFree: 5 kB\n");
  EXPECT_EQ(virtualMemory(odd).value().available, 10u * 1024);
  EXPECT_DOUBLE_EQ(virtualMemory(odd).value().usedPercent, 0);
  EXPECT_EQ(swapMemory(odd).value().used, 0u);

  for (std::string_view bad : {"", "MemTotal: 0 kB\nMemFree: 0 kB\n",
                               "MemTotal: x kB\n", "MemTotal: 5 kB\n"})
    EXPECT_FALSE(virtualMemory(memInfo(bad)).ok()) << bad;
  EXPECT_FALSE(swapMemory(memInfo("SwapTotal: 5 kB\n")).ok());
}

TEST(ProcFigures, ProcessorTicksOfTheCpuLine) {
  auto t = cpuTicks(
      "cpu  100 5 50 800 40 3 2 1 7 9\ncpu0 1 1 1 1 1 1 1 1 1 1\nintr 5\n");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t.value().total, 1001u);  // guest time is inside user time
  EXPECT_EQ(t.value().busy, 161u);
  auto old = cpuTicks("cpu 10 0 10 80\n");
  ASSERT_TRUE(old.ok());
  EXPECT_EQ(old.value().busy, 20u);
  EXPECT_EQ(old.value().total, 100u);
  for (std::string_view bad :
       {"", "cpu0 1 2 3 4\n", "cpu 1 2 3\n", "cpu\n", "intr 1 2 3 4 5\n"})
    EXPECT_FALSE(cpuTicks(bad).ok()) << bad;
}

TEST(ProcFigures, ProcessorEntriesWithTheirModels) {
  auto cpus = cpuInfo(
      "processor\t: 0\nvendor_id\t: GenuineIntel\n"
      "model name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\n\n"
      "processor\t: 1\nmodel name\t:   \n\n"
      "processor\t: 2\nBogoMIPS\t: 48.00\n");
  ASSERT_EQ(cpus.size(), 3u);
  EXPECT_EQ(cpus[0].modelName, "Intel(R) Xeon(R) CPU @ 2.20GHz");
  EXPECT_EQ(cpus[1].modelName, "");
  EXPECT_EQ(cpus[2].modelName, "");
  EXPECT_TRUE(cpuInfo("").empty());
  EXPECT_TRUE(cpuInfo("model name : orphan\n").empty());
}

TEST(ProcFigures, ProcessTimesAndMemory) {
  const struct {
    std::string_view stat;
    uint64_t user, system;
  } good[] = {
      {"42 (bash) S 1 42 42 0 -1 4194304 100 0 0 0 250 31 0 0 20 0 1 0 5 "
       "1000 200 18446744073709551615\n",
       250, 31},
      {"7 (a) b (c) R 1 7 7 0 -1 0 0 0 0 0 9 8 0 0", 9, 8},
      {"8 () S 1 1 1 0 -1 0 0 0 0 0 0 0", 0, 0},
  };
  for (const auto& c : good) {
    auto t = processTicks(c.stat);
    ASSERT_TRUE(t.ok()) << c.stat;
    EXPECT_EQ(t.value().user, c.user);
    EXPECT_EQ(t.value().system, c.system);
  }
  for (std::string_view bad :
       {"", "42 (bash", "42 (bash) S 1 42",
        "42 (bash) S 1 42 42 0 -1 0 0 0 0 0",
        "42 (bash) S 1 42 42 0 -1 0 0 0 0 0 x 5", "no parenthesis 1 2 3"})
    EXPECT_FALSE(processTicks(bad).ok()) << bad;

  EXPECT_EQ(residentPages("1000 250 30 1 0 100 0\n").value(), 250u);
  for (std::string_view bad : {"", "1000", "1000 x", "\n"})
    EXPECT_FALSE(residentPages(bad).ok()) << bad;

  using namespace std::string_view_literals;
  EXPECT_EQ(firstArgument("/usr/bin/vim\0-u\0NONE\0"sv), "/usr/bin/vim");
  EXPECT_EQ(firstArgument("sshd: me@pts/0"sv), "sshd: me@pts/0");
  EXPECT_EQ(firstArgument(""sv), "");
}

TEST(ProcFigures, OsReleaseVersion) {
  EXPECT_EQ(osReleaseVersion("NAME=\"Debian\"\nVERSION_ID=\"12\"\nID=debian\n"),
            "12");
  EXPECT_EQ(osReleaseVersion("VERSION_ID=22.04"), "22.04");
  EXPECT_EQ(osReleaseVersion("VERSION_ID='3.19'\n"), "3.19");
  EXPECT_EQ(osReleaseVersion("ID=arch\nBUILD_ID=rolling\n"), "");
}

TEST(ProcFigures, PointReleaseFromDebianVersion) {
  const struct {
    const char* versionId;
    const char* debianVersion;
    const char* want;
  } cases[] = {
      {"12", "12.11\n", "12.11"},
      {"12", "12\n", "12"},
      {"11", "11.11", "11.11"},
      {"12", "trixie/sid\n", "12"},
      {"22.04", "bookworm/sid\n", "22.04"},
      {"1", "12.11\n", "1"},
      {"12", "12.x\n", "12"},
      {"12", "12.\n", "12"},
      {"12", "", "12"},
      {"", "trixie/sid\n", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pointRelease(c.versionId, c.debianVersion), c.want)
        << c.versionId << " / " << c.debianVersion;
}

TEST(ProcFigures, NumbersStopAtTheirEndAndRefuseOverflow) {
  std::string_view text = "  18446744073709551615x";
  EXPECT_EQ(takeNumber(text), 18446744073709551615u);
  EXPECT_EQ(text, "x");
  text = "18446744073709551616";
  EXPECT_EQ(takeNumber(text), std::nullopt);
  text = "-1";
  EXPECT_EQ(takeNumber(text), std::nullopt);
  text = "";
  EXPECT_EQ(takeNumber(text), std::nullopt);
}

}  // namespace
}  // namespace platform::proc
