// The statistics provider on Linux, read from /proc and system calls. Where the
// agent's documents describe macOS figures, the nearest Linux form is used.
//
// - platform version: VERSION_ID of /etc/os-release (the distribution's
//   release), empty when there is none.
// - uptime: the first figure of /proc/uptime rather than now minus the boot
//   time.
// - processor model: "model name" of /proc/cpuinfo, one entry per processor.
// - busy percentage: the "cpu" line of /proc/stat, with idle and I/O wait as
//   the idle time.
// - memory: MemTotal and MemAvailable of /proc/meminfo. The kernel's estimate
//   of what can be had without swapping stands in for inactive plus free pages.
//   Used percent = 100 * (total - available) / total.
// - process name: /proc/<pid>/comm, the kernel's short name. At 15 characters
//   or more it may be cut. Then the file name of the first argument in
//   /proc/<pid>/cmdline replaces it. The name fails when the command line can't
//   be read, as on macOS when the argument area can't be.
// - physical partitions: the disks a person knows, chosen from
//   /proc/self/mountinfo alone (proc::realDisks). They are "/", the other file
//   systems on block devices, and the person's removable media.
// - disk used space: blocks in use (Linux reports no volume figure).
// - disk usage: statvfs on a thread of its own, waited for at most `statLimit`.
//   So a hung file system can't hold up the call.

#include "platform/stats/stats_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/detached.h"
#include "base/error.h"
#include "base/small_file.h"
#include "base/unique_fd.h"
#include "platform/stats/os_release.h"
#include "platform/stats/proc_parse.h"
#include "platform/stats/real_disks.h"
#include "platform/stats/stats_calc.h"

namespace platform {
namespace {

// The /proc files read whole: /proc/cpuinfo, the longest, has about 1.5 KB
// per processor, so this leaves room for thousands.
constexpr size_t kProcFileLimit = 16 << 20;

base::Result<std::string> readFile(const std::string& path) {
  return base::readSmallFile(path, kProcFileLimit);
}

// The per-process files are read for every process twice per sample. So
// they get one read of at most kProcessFileLimit bytes. The kernel makes
// stat, statm and comm whole when they are opened, and hands them over in
// the first read; stat stays near 1 KB. Of cmdline only the first argument
// is used.
constexpr size_t kProcessFileLimit = 4096;

base::Result<std::string> readProcessFile(const std::string& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return base::osError(path, errno);
  char buf[kProcessFileLimit];
  ssize_t n;
  do {
    n = ::read(fd.get(), buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return base::osError(path, errno);
  return std::string(buf, static_cast<size_t>(n));
}

// A directory name that is a process id.
std::optional<Pid> pidOf(std::string_view name) {
  if (name.empty() || name.size() > 10) return std::nullopt;
  int64_t value = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > INT32_MAX) return std::nullopt;
  return static_cast<Pid>(value);
}

// Disk readings on threads of their own (base::DetachedCall). A reading
// that outlives its wait is abandoned: its thread ends whenever the file
// system answers. Until then its mount point is refused at once, so a hung
// mount holds one thread however often it is asked for. Shared with those
// threads, which may outlive the provider. Safe from several threads.
class DiskReadings {
 public:
  using StatFn = std::function<int(const char*, struct statvfs*)>;
  using Figures = base::Result<struct statvfs>;

  Figures read(const base::Context& ctx, const std::string& mountPoint,
               std::chrono::milliseconds limit,
               const std::shared_ptr<DiskReadings>& self, const StatFn& stat) {
    if (auto err = ctx.err()) return *err;
    auto reading = std::make_shared<Reading>();
    {
      std::lock_guard<std::mutex> g(mu_);
      if (abandoned_.count(mountPoint))
        return base::Error::io("statvfs " + mountPoint +
                               ": an earlier reading has not come back");
    }
    const std::string what = "statvfs " + mountPoint;
    auto readIt = [what, mountPoint, stat]() -> Figures {
      struct statvfs s {};
      if (stat(mountPoint.c_str(), &s) != 0) return base::osError(what, errno);
      return s;
    };
    auto call = base::DetachedCall<struct statvfs>::start(
        what, std::move(readIt),
        [self, reading, mountPoint] { self->finish(*reading, mountPoint); });
    if (!call) return base::Error::io(what + ": no thread to read it");
    base::CancelSource bounded(ctx, limit);
    if (!call->wait(bounded.context())) {
      std::lock_guard<std::mutex> g(mu_);
      // Back between the wait's end and this lock: nothing is left out.
      if (!reading->done) {
        reading->abandoned = true;
        ++abandoned_[mountPoint];
      }
      if (auto err = ctx.err()) return *err;
      return base::Error::io(what + ": no answer in time");
    }
    return std::move(call->result());
  }

 private:
  struct Reading {
    bool done = false;       // guarded by mu_
    bool abandoned = false;  // guarded by mu_
  };

  // On the reading's thread, once it has come back.
  void finish(Reading& reading, const std::string& mountPoint) {
    std::lock_guard<std::mutex> g(mu_);
    reading.done = true;
    if (reading.abandoned) {
      auto it = abandoned_.find(mountPoint);
      if (it != abandoned_.end() && --it->second == 0) abandoned_.erase(it);
    }
  }

  std::mutex mu_;
  // Mount points with readings still out after their wait, and how many.
  std::map<std::string, int> abandoned_;  // guarded by mu_
};

class LinuxStats final : public Stats {
 public:
  explicit LinuxStats(LinuxSources sources)
      : sources_(std::move(sources)),
        ticksPerSecond_(static_cast<double>(positive(sysconf(_SC_CLK_TCK)))),
        pageSize_(static_cast<uint64_t>(positive(sysconf(_SC_PAGESIZE)))) {}

  base::Result<HostInfo> hostInfo(const base::Context&) override {
    struct utsname u;
    if (::uname(&u) != 0) return base::osError("uname", errno);
    auto uptime = readFile(procPath("uptime"));
    if (!uptime.ok()) return uptime.error();
    auto seconds = proc::uptimeSeconds(uptime.value());
    if (!seconds.ok()) return seconds.error();
    HostInfo h;
    h.platform = calc::lowerTrimmed(u.sysname);
    if (auto release = readFile(sources_.osRelease); release.ok()) {
      std::string version = osReleaseVersion(release.value());
      if (auto debian = readFile(sources_.debianVersion); debian.ok())
        version = pointRelease(version, debian.value());
      h.platformVersion = calc::lowerTrimmed(version);
    }
    h.kernelArch = u.machine;
    h.uptimeSeconds = seconds.value();
    return h;
  }

  base::Result<std::vector<CpuInfo>> cpuInfo(const base::Context&) override {
    auto text = readFile(procPath("cpuinfo"));
    if (!text.ok()) return text.error();
    return proc::cpuInfo(text.value());
  }

  base::Result<std::vector<double>> cpuPercent(
      const base::Context& ctx, std::chrono::nanoseconds interval) override {
    return calc::busyPercentOver(ctx, interval, [this] { return cpuTicks(); });
  }

  base::Result<LoadAverages> loadAverages(const base::Context&) override {
    auto text = readFile(procPath("loadavg"));
    if (!text.ok()) return text.error();
    return proc::loadAverages(text.value());
  }

  base::Result<VirtualMemory> virtualMemory(const base::Context&) override {
    auto text = readFile(procPath("meminfo"));
    if (!text.ok()) return text.error();
    return proc::virtualMemory(proc::memInfo(text.value()));
  }

  base::Result<SwapMemory> swapMemory(const base::Context&) override {
    auto text = readFile(procPath("meminfo"));
    if (!text.ok()) return text.error();
    return proc::swapMemory(proc::memInfo(text.value()));
  }

  base::Result<std::vector<Pid>> processes(const base::Context&) override {
    struct CloseDir {
      void operator()(DIR* d) const { ::closedir(d); }
    };
    std::unique_ptr<DIR, CloseDir> dir(::opendir(sources_.proc.c_str()));
    if (!dir) return base::osError(sources_.proc, errno);
    std::vector<Pid> pids;
    while (const dirent* entry = ::readdir(dir.get())) {
      if (auto pid = pidOf(entry->d_name)) pids.push_back(*pid);
    }
    std::sort(pids.begin(), pids.end());
    return pids;
  }

  base::Result<std::string> processName(const base::Context&,
                                        Pid pid) override {
    auto comm = readProcessFile(processPath(pid, "comm"));
    if (!comm.ok()) return comm.error();
    std::string_view shortName = comm.value();
    if (!shortName.empty() && shortName.back() == '\n')
      shortName.remove_suffix(1);
    if (!calc::needsExecutablePath(shortName)) return std::string(shortName);
    auto cmdline = readProcessFile(processPath(pid, "cmdline"));
    if (!cmdline.ok()) return cmdline.error();
    return calc::processName(shortName, proc::firstArgument(cmdline.value()));
  }

  base::Result<ProcessTimes> processTimes(const base::Context&,
                                          Pid pid) override {
    auto text = readProcessFile(processPath(pid, "stat"));
    if (!text.ok()) return text.error();
    auto ticks = proc::processTicks(text.value());
    if (!ticks.ok()) return ticks.error();
    return ProcessTimes{
        static_cast<double>(ticks.value().user) / ticksPerSecond_,
        static_cast<double>(ticks.value().system) / ticksPerSecond_};
  }

  base::Result<uint64_t> processMemory(const base::Context&, Pid pid) override {
    auto text = readProcessFile(processPath(pid, "statm"));
    if (!text.ok()) return text.error();
    auto pages = proc::residentPages(text.value());
    if (!pages.ok()) return pages.error();
    return pages.value() * pageSize_;
  }

  base::Result<std::vector<Partition>> diskPartitions(const base::Context&,
                                                      bool all) override {
    auto mounts = base::readMountTable(procPath("self/mountinfo"));
    if (!mounts.ok()) return mounts.error();
    if (all) {
      std::vector<Partition> every;
      for (auto& m : proc::mounts(mounts.value()))
        every.push_back({std::move(m.source), std::move(m.mountPoint),
                         std::move(m.fsType)});
      return every;
    }
    // Without the list of types the other rules still keep pseudo and
    // network file systems out.
    std::set<std::string, std::less<>> nodev;
    if (auto types = readFile(procPath("filesystems")); types.ok())
      nodev = proc::nodevFileSystems(types.value());
    return proc::realDisks(mounts.value(), nodev, sources_.user);
  }

  // The physical partitions are the disks to show already.
  bool shownDisk(std::string_view) const override { return true; }

  base::Result<DiskUsage> diskUsage(const base::Context& ctx,
                                    const std::string& mountPoint) override {
    auto s = readings_->read(ctx, mountPoint, sources_.statLimit, readings_,
                             sources_.statvfs);
    if (!s.ok()) return s.error();
    const struct statvfs& v = s.value();
    return calc::diskUsage(v.f_blocks, v.f_bfree, v.f_bavail, v.f_frsize,
                           std::nullopt);
  }

 private:
  static long positive(long v) { return v > 0 ? v : 1; }

  std::string procPath(std::string_view file) const {
    std::string path = sources_.proc;
    path += '/';
    path += file;
    return path;
  }

  std::string processPath(Pid pid, std::string_view file) const {
    std::string path = sources_.proc;
    path += '/';
    path += std::to_string(pid);
    path += '/';
    path += file;
    return path;
  }

  base::Result<calc::CpuTicks> cpuTicks() const {
    auto text = readFile(procPath("stat"));
    if (!text.ok()) return text.error();
    return proc::cpuTicks(text.value());
  }

  const LinuxSources sources_;
  const double ticksPerSecond_;
  const uint64_t pageSize_;
  const std::shared_ptr<DiskReadings> readings_ =
      std::make_shared<DiskReadings>();
};

// The effective user's name, else $USER; empty when neither is known.
std::string userName() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buf(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  struct passwd pw;
  struct passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 &&
      found != nullptr && found->pw_name != nullptr)
    return found->pw_name;
  const char* env = std::getenv("USER");
  return env != nullptr ? env : "";
}

}  // namespace

std::unique_ptr<Stats> makeLinuxStats(LinuxSources sources) {
  return std::make_unique<LinuxStats>(std::move(sources));
}

std::unique_ptr<Stats> makeStats() {
  LinuxSources sources;
  sources.user = userName();
  return makeLinuxStats(std::move(sources));
}

}  // namespace platform
