#include "platform/stats/stats_linux.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_view_literals;

// A made-up /proc tree in a temporary folder.
class FakeProc : public ::testing::Test {
 protected:
  FakeProc() {
    std::string tmpl = (fs::temp_directory_path() / "procXXXXXX").string();
    root_ = ::mkdtemp(tmpl.data()) ? tmpl : "";
  }
  ~FakeProc() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void write(const std::string& rel, std::string_view text) {
    fs::path p = fs::path(root_) / "proc" / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }

  std::unique_ptr<Stats> stats() {
    return makeLinuxStats(
        {root_ + "/proc", root_ + "/os-release", root_ + "/debian_version"});
  }

  std::string root_;
  base::Context bg_;
};

TEST_F(FakeProc, ProcessListHoldsOnlyProcessIdsInOrder) {
  for (const char* dir : {"300", "2", "17", "self", "abc", "12x", "99999999999",
                          "2147483648", "2147483647"})
    write(std::string(dir) + "/stat", "");
  write("uptime", "1 1\n");
  auto pids = stats()->processes(bg_);
  ASSERT_TRUE(pids.ok()) << pids.error();
  EXPECT_EQ(pids.value(), (std::vector<Pid>{2, 17, 300, 2147483647}));

  auto none = makeLinuxStats({root_ + "/missing", ""})->processes(bg_);
  EXPECT_FALSE(none.ok());
}

TEST_F(FakeProc, ProcessReadingsFailAloneOnOddOrMissingFiles) {
  const long tick = sysconf(_SC_CLK_TCK);
  const long page = sysconf(_SC_PAGESIZE);
  write("1/comm", "init\n");
  write("1/stat", "1 (init) S 0 1 1 0 -1 0 0 0 0 0 " +
                      std::to_string(3 * tick) + " " +
                      std::to_string(tick / 2) + " 0 0\n");
  write("1/statm", "5000 300 20 1 0 100 0\n");
  write("2/comm", "fifteen-chars-x\n");
  write("2/cmdline", "/opt/app/fifteen-chars-xyz\0--flag\0"sv);
  write("2/stat", "2 (fifteen-chars-x) R 1");
  write("2/statm", "");
  write("3/comm", "kworker/0:1-eve\n");
  write("3/cmdline", "");
  write("4/comm", "no-command-line");
  write("5/comm", "");
  auto s = stats();

  EXPECT_EQ(s->processName(bg_, 1).value(), "init");
  EXPECT_EQ(s->processName(bg_, 2).value(), "fifteen-chars-xyz");
  EXPECT_EQ(s->processName(bg_, 3).value(), "kworker/0:1-eve");
  EXPECT_FALSE(s->processName(bg_, 4).ok());
  EXPECT_EQ(s->processName(bg_, 5).value(), "");
  auto gone = s->processName(bg_, 6);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().kind, base::ErrorKind::notFound);

  auto t = s->processTimes(bg_, 1);
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_DOUBLE_EQ(t.value().user, 3.0);
  EXPECT_DOUBLE_EQ(t.value().system, static_cast<double>(tick / 2) / tick);
  EXPECT_FALSE(s->processTimes(bg_, 2).ok());
  EXPECT_FALSE(s->processTimes(bg_, 6).ok());

  EXPECT_EQ(s->processMemory(bg_, 1).value(), 300u * page);
  EXPECT_FALSE(s->processMemory(bg_, 2).ok());
  EXPECT_FALSE(s->processMemory(bg_, 6).ok());
}

TEST_F(FakeProc, MachineFiguresFromTheirFiles) {
  write("uptime", "90061.50 1.00\n");
  write("loadavg", "0.50 1.00 1.50 1/100 999\n");
  write("cpuinfo", "processor : 0\nmodel name : Test CPU\n\nprocessor : 1\n");
  write("meminfo",
        "MemTotal: 1000 kB\nMemAvailable: 250 kB\nSwapTotal: 0 kB\n"
        "SwapFree: 0 kB\n");
  write("stat", "cpu 1 2 3 4 5 6 7 8 9 10\n");
  std::ofstream(root_ + "/os-release")
      << "NAME=Test\nVERSION_ID=\"24.04 LTS\"\n";
  auto s = stats();

  auto host = s->hostInfo(bg_);
  ASSERT_TRUE(host.ok()) << host.error();
  struct utsname u;
  ASSERT_EQ(uname(&u), 0);
  EXPECT_EQ(host.value().platform, "linux");
  EXPECT_EQ(host.value().platformVersion, "24.04 lts");
  EXPECT_EQ(host.value().kernelArch, u.machine);
  EXPECT_EQ(host.value().uptimeSeconds, 90061u);

  EXPECT_DOUBLE_EQ(s->loadAverages(bg_).value().load15, 1.5);
  auto cpus = s->cpuInfo(bg_);
  ASSERT_EQ(cpus.value().size(), 2u);
  EXPECT_EQ(cpus.value()[0].modelName, "Test CPU");
  EXPECT_DOUBLE_EQ(s->virtualMemory(bg_).value().usedPercent, 75.0);
  EXPECT_EQ(s->swapMemory(bg_).value().total, 0u);
  // The same counters twice: no time passed, nothing busy.
  EXPECT_EQ(s->cpuPercent(bg_, 0ns).value(), std::vector<double>{0.0});

  // Debian's point release, from /etc/debian_version.
  std::ofstream(root_ + "/os-release")
      << "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n";
  EXPECT_EQ(s->hostInfo(bg_).value().platformVersion, "12");
  std::ofstream(root_ + "/debian_version") << "12.11\n";
  EXPECT_EQ(s->hostInfo(bg_).value().platformVersion, "12.11");

  // Without an os-release the version is empty; without uptime, host fails.
  fs::remove(root_ + "/os-release");
  EXPECT_EQ(s->hostInfo(bg_).value().platformVersion, "");
  write("uptime", "garbage");
  EXPECT_FALSE(s->hostInfo(bg_).ok());
  write("stat", "cpu 1 2\n");
  EXPECT_FALSE(s->cpuPercent(bg_, 0ns).ok());
  write("meminfo", "");
  EXPECT_FALSE(s->virtualMemory(bg_).ok());
  EXPECT_FALSE(s->swapMemory(bg_).ok());
}

TEST_F(FakeProc, PartitionsFromMountInfo) {
  write("filesystems", "nodev\tproc\n\text4\n");
  write("self/mountinfo",
        "1 0 0:1 / /proc rw - proc proc rw\n2 0 8:1 / / rw - ext4 /dev/sda1 "
        "rw\n");
  auto s = stats();
  auto physical = s->diskPartitions(bg_, false);
  ASSERT_TRUE(physical.ok()) << physical.error();
  ASSERT_EQ(physical.value().size(), 1u);
  EXPECT_EQ(physical.value()[0].mountPoint, "/");
  EXPECT_EQ(s->diskPartitions(bg_, true).value().size(), 2u);
  fs::remove(root_ + "/proc/self/mountinfo");
  EXPECT_FALSE(s->diskPartitions(bg_, true).ok());
}

TEST_F(FakeProc, PhysicalPartitionsAreTheUsersDisks) {
  write("self/mountinfo",
        "1 0 0:1 / /proc rw - proc proc rw\n"
        "2 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "3 2 8:2 / /home rw - ext4 /dev/sda2 rw\n"
        "4 2 0:5 / /mnt/nfs rw - nfs server:/x rw\n"
        "5 2 8:17 / /media/me/USB rw - vfat /dev/sdb1 rw\n"
        "6 2 8:33 / /media/you/USB rw - vfat /dev/sdc1 rw\n");
  LinuxSources sources{root_ + "/proc", root_ + "/os-release",
                       root_ + "/debian_version"};
  sources.user = "me";
  auto s = makeLinuxStats(sources);
  // No /proc/filesystems: the disks are still told apart.
  auto disks = s->diskPartitions(bg_, false);
  ASSERT_TRUE(disks.ok()) << disks.error();
  std::vector<std::string> points;
  for (const auto& p : disks.value()) {
    points.push_back(p.mountPoint);
    EXPECT_TRUE(s->shownDisk(p.mountPoint));
  }
  EXPECT_EQ(points, (std::vector<std::string>{"/", "/home", "/media/me/USB"}));
}

// A statvfs that hangs on one path until released, and counts its calls.
struct HangingStat {
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  int calls = 0;
  int returned = 0;

  int operator()(const char* path, struct statvfs* out) {
    std::unique_lock<std::mutex> lock(mu);
    ++calls;
    if (std::string_view(path) == "/hung")
      cv.wait(lock, [&] { return released; });
    *out = {};
    out->f_blocks = 1000;
    out->f_bfree = out->f_bavail = 250;
    out->f_frsize = 4096;
    ++returned;
    cv.notify_all();
    return 0;
  }
  void release() {
    std::lock_guard<std::mutex> g(mu);
    released = true;
    cv.notify_all();
  }
  void waitReturned(int n) {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait_for(lock, 10s, [&] { return returned >= n; });
  }
};

TEST(LinuxDiskUsage, AHungFileSystemCostsOneBoundedWaitAndOneThread) {
  auto hang = std::make_shared<HangingStat>();
  LinuxSources sources;
  sources.statLimit = 100ms;
  sources.statvfs = [hang](const char* p, struct statvfs* o) {
    return (*hang)(p, o);
  };
  auto s = makeLinuxStats(sources);
  base::Context bg;

  auto ok = s->diskUsage(bg, "/fine");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok.value().total, 4'096'000u);
  EXPECT_EQ(ok.value().free, 1'024'000u);

  auto start = base::Clock::now();
  auto hung = s->diskUsage(bg, "/hung");
  EXPECT_LT(base::Clock::now() - start, 5s);
  ASSERT_FALSE(hung.ok());
  EXPECT_EQ(hung.error().message, "statvfs /hung: no answer in time");

  // Asked again while the first reading is out: refused at once, no second
  // reading; other disks are read as before.
  auto again = s->diskUsage(bg, "/hung");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message,
            "statvfs /hung: an earlier reading has not come back");
  EXPECT_TRUE(s->diskUsage(bg, "/fine").ok());
  {
    std::lock_guard<std::mutex> g(hang->mu);
    EXPECT_EQ(hang->calls, 3);
  }

  // A call that ends stops the wait at once.
  base::CancelSource canceled{bg};
  canceled.cancel();
  hang->release();
  hang->waitReturned(3);
  EXPECT_EQ(s->diskUsage(canceled.context(), "/fine").error(),
            base::Error::canceled());

  // Once the file system answers, it is read again.
  base::Result<DiskUsage> back = base::Error::io("not yet");
  for (auto until = base::Clock::now() + 10s;
       !back.ok() && base::Clock::now() < until;)
    if (!(back = s->diskUsage(bg, "/hung")).ok()) std::this_thread::yield();
  EXPECT_TRUE(back.ok()) << back.error();
}

TEST(LinuxStatsLive, MachineFiguresArePlausible) {
  auto stats = makeStats();
  base::Context bg;
  auto host = stats->hostInfo(bg);
  ASSERT_TRUE(host.ok()) << host.error();
  EXPECT_EQ(host.value().platform, "linux");
  EXPECT_FALSE(host.value().kernelArch.empty());
  EXPECT_GT(host.value().uptimeSeconds, 0u);

  auto cpus = stats->cpuInfo(bg);
  ASSERT_TRUE(cpus.ok()) << cpus.error();
  EXPECT_EQ(cpus.value().size(),
            static_cast<size_t>(sysconf(_SC_NPROCESSORS_ONLN)));
  EXPECT_GE(logicalProcessors(), 1);

  auto busy = stats->cpuPercent(bg, 200ms);
  ASSERT_TRUE(busy.ok()) << busy.error();
  ASSERT_EQ(busy.value().size(), 1u);
  EXPECT_GE(busy.value()[0], 0);
  EXPECT_LE(busy.value()[0], 100);

  auto load = stats->loadAverages(bg);
  ASSERT_TRUE(load.ok()) << load.error();
  EXPECT_GE(load.value().load1, 0);

  auto mem = stats->virtualMemory(bg);
  ASSERT_TRUE(mem.ok()) << mem.error();
  EXPECT_GT(mem.value().total, 64u << 20);
  EXPECT_LE(mem.value().available, mem.value().total);
  EXPECT_GT(mem.value().usedPercent, 0);
  EXPECT_LT(mem.value().usedPercent, 100);

  auto swap = stats->swapMemory(bg);
  ASSERT_TRUE(swap.ok()) << swap.error();
  EXPECT_LE(swap.value().used, swap.value().total);
}

TEST(LinuxStatsLive, ThisProcessIsListedAndRead) {
  auto stats = makeStats();
  base::Context bg;
  auto pids = stats->processes(bg);
  ASSERT_TRUE(pids.ok()) << pids.error();
  EXPECT_TRUE(std::is_sorted(pids.value().begin(), pids.value().end()));
  EXPECT_TRUE(
      std::binary_search(pids.value().begin(), pids.value().end(), getpid()));
  EXPECT_TRUE(std::binary_search(pids.value().begin(), pids.value().end(), 1));

  // "stats_linux_test" is one longer than the kernel keeps.
  auto name = stats->processName(bg, getpid());
  ASSERT_TRUE(name.ok()) << name.error();
  EXPECT_EQ(name.value(), "stats_linux_test");

  volatile double sink = 0;
  for (int i = 0; i < 20'000'000; ++i) sink = sink + i;
  auto times = stats->processTimes(bg, getpid());
  ASSERT_TRUE(times.ok()) << times.error();
  EXPECT_GT(times.value().user + times.value().system, 0);

  auto memory = stats->processMemory(bg, getpid());
  ASSERT_TRUE(memory.ok()) << memory.error();
  EXPECT_GT(memory.value(), 1u << 20);
}

TEST(LinuxStatsLive, BusyPercentEndsWithItsContext) {
  auto stats = makeStats();
  base::CancelSource cancelled{base::Context{}};
  cancelled.cancel();
  auto r = stats->cpuPercent(cancelled.context(), 1s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), base::Error::canceled());

  base::CancelSource limited{base::Context{}, 50ms};
  auto start = base::Clock::now();
  r = stats->cpuPercent(limited.context(), 10s);
  EXPECT_LT(base::Clock::now() - start, 5s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), base::Error::deadline());
}

TEST(LinuxStatsLive, RootIsAPhysicalPartitionWithPlausibleUsage) {
  auto stats = makeStats();
  base::Context ctx;
  auto parts = stats->diskPartitions(ctx, false);
  ASSERT_TRUE(parts.ok()) << parts.error();
  auto all = stats->diskPartitions(ctx, true);
  ASSERT_TRUE(all.ok()) << all.error();
  EXPECT_GE(all.value().size(), parts.value().size());
  for (const auto& p : parts.value()) EXPECT_NE(p.fsType, "proc");

  auto root = stats->diskUsage(ctx, "/");
  ASSERT_TRUE(root.ok()) << root.error();
  EXPECT_GT(root.value().total, 0u);
  EXPECT_LE(root.value().free, root.value().total);
  EXPECT_GE(root.value().usedPercent, 0);
  EXPECT_LE(root.value().usedPercent, 100);

  auto missing = stats->diskUsage(ctx, "/no/such/mount/point");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, base::ErrorKind::notFound);
  EXPECT_EQ(missing.error().message,
            "statvfs /no/such/mount/point: no such file or directory");
}

}  // namespace
}  // namespace platform
