// The statistics provider on macOS: sysctl, the host statistics of the Mach
// kernel, libproc and the file-system calls. Only the system calls live here.
// The arithmetic and the parsing of the argument area are in stats_calc.cc,
// where they are tested on every system.

#include <libproc.h>
#include <mach/mach.h>
#include <mach/mach_error.h>
#include <mach/mach_time.h>
#include <sys/attr.h>
#include <sys/mount.h>
#include <sys/param.h>
#include <sys/sysctl.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/error.h"
#include "platform/stats/stats.h"
#include "platform/stats/stats_calc.h"

namespace platform {
namespace {

base::Error machError(const char* what, kern_return_t kr) {
  return base::Error::io(std::string(what) + ": " + mach_error_string(kr));
}

base::Result<std::string> sysctlText(const char* name) {
  size_t size = 0;
  if (::sysctlbyname(name, nullptr, &size, nullptr, 0) != 0)
    return base::osError(name, errno);
  std::string text(size, '\0');
  if (::sysctlbyname(name, text.data(), &size, nullptr, 0) != 0)
    return base::osError(name, errno);
  text.resize(::strnlen(text.data(), size));
  return text;
}

static_assert(calc::kMountLocal == MNT_LOCAL);
static_assert(calc::kMountDontBrowse == MNT_DONTBROWSE);

// An unsigned sysctl that the kernel gives as 4 or 8 bytes.
std::optional<uint64_t> sysctlUnsigned(const char* name) {
  unsigned char bytes[sizeof(uint64_t)] = {};
  size_t size = sizeof bytes;
  if (::sysctlbyname(name, bytes, &size, nullptr, 0) != 0) return std::nullopt;
  if (size == sizeof(uint64_t)) {
    uint64_t v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
  }
  if (size == sizeof(uint32_t)) {
    uint32_t v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
  }
  return std::nullopt;
}

template <typename T>
base::Result<T> sysctlValue(const char* name) {
  T value{};
  size_t size = sizeof value;
  if (::sysctlbyname(name, &value, &size, nullptr, 0) != 0)
    return base::osError(name, errno);
  return value;
}

// host_statistics and friends take a send right to the host port; each
// mach_host_self() adds a reference that must be given back.
class HostPort {
 public:
  HostPort() : port_(::mach_host_self()) {}
  ~HostPort() { ::mach_port_deallocate(::mach_task_self(), port_); }
  HostPort(const HostPort&) = delete;
  HostPort& operator=(const HostPort&) = delete;
  mach_port_t get() const { return port_; }

 private:
  mach_port_t port_;
};

base::Result<calc::CpuTicks> cpuTicks() {
  HostPort host;
  host_cpu_load_info_data_t info;
  mach_msg_type_number_t count = HOST_CPU_LOAD_INFO_COUNT;
  kern_return_t kr =
      ::host_statistics(host.get(), HOST_CPU_LOAD_INFO,
                        reinterpret_cast<host_info_t>(&info), &count);
  if (kr != KERN_SUCCESS) return machError("host_statistics", kr);
  uint64_t busy = uint64_t{info.cpu_ticks[CPU_STATE_USER]} +
                  info.cpu_ticks[CPU_STATE_SYSTEM] +
                  info.cpu_ticks[CPU_STATE_NICE];
  return calc::CpuTicks{busy, busy + info.cpu_ticks[CPU_STATE_IDLE]};
}

// The used space of the volume itself, for file systems whose block counts
// describe the volume alone.
std::optional<uint64_t> volumeSpaceUsed(const std::string& mountPoint) {
  struct VolumeSpace {
    uint32_t length;
    attribute_set_t returned;
    off_t spaceUsed;
  } __attribute__((aligned(4), packed));
  struct attrlist request {};
  request.bitmapcount = ATTR_BIT_MAP_COUNT;
  request.commonattr = ATTR_CMN_RETURNED_ATTRS;
  request.volattr = ATTR_VOL_INFO | ATTR_VOL_SPACEUSED;
  VolumeSpace answer{};
  if (::getattrlist(mountPoint.c_str(), &request, &answer, sizeof answer, 0) !=
      0)
    return std::nullopt;
  if ((answer.returned.volattr & ATTR_VOL_SPACEUSED) == 0 ||
      answer.spaceUsed < 0)
    return std::nullopt;
  return static_cast<uint64_t>(answer.spaceUsed);
}

class DarwinStats final : public Stats {
 public:
  DarwinStats() {
    mach_timebase_info_data_t tb{};
    if (::mach_timebase_info(&tb) != KERN_SUCCESS) tb = {0, 0};
    taskTicksPerSecond_ = calc::taskTicksPerSecond(
        sysctlUnsigned("hw.tbfrequency").value_or(0), tb.numer, tb.denom);
  }

  base::Result<HostInfo> hostInfo(const base::Context&) override {
    struct utsname u;
    if (::uname(&u) != 0) return base::osError("uname", errno);
    auto boot = sysctlValue<struct timeval>("kern.boottime");
    if (!boot.ok()) return boot.error();
    struct timeval now;
    ::gettimeofday(&now, nullptr);
    HostInfo h;
    h.platform = calc::lowerTrimmed(u.sysname);
    // The product version is a text for people; without it the version is
    // left empty rather than losing the whole host record.
    if (auto version = sysctlText("kern.osproductversion"); version.ok())
      h.platformVersion = calc::lowerTrimmed(version.value());
    h.kernelArch = u.machine;
    h.uptimeSeconds =
        now.tv_sec > boot.value().tv_sec
            ? static_cast<uint64_t>(now.tv_sec - boot.value().tv_sec)
            : 0;
    return h;
  }

  base::Result<std::vector<CpuInfo>> cpuInfo(const base::Context&) override {
    auto brand = sysctlText("machdep.cpu.brand_string");
    if (!brand.ok()) return brand.error();
    return std::vector<CpuInfo>{CpuInfo{brand.value()}};
  }

  base::Result<std::vector<double>> cpuPercent(
      const base::Context& ctx, std::chrono::nanoseconds interval) override {
    return calc::busyPercentOver(ctx, interval, cpuTicks);
  }

  base::Result<LoadAverages> loadAverages(const base::Context&) override {
    double load[3];
    if (::getloadavg(load, 3) != 3)
      return base::Error::io("getloadavg: no figures");
    return LoadAverages{load[0], load[1], load[2]};
  }

  base::Result<VirtualMemory> virtualMemory(const base::Context&) override {
    auto total = sysctlValue<uint64_t>("hw.memsize");
    if (!total.ok()) return total.error();
    HostPort host;
    vm_size_t pageSize = 0;
    kern_return_t kr = ::host_page_size(host.get(), &pageSize);
    if (kr != KERN_SUCCESS) return machError("host_page_size", kr);
    vm_statistics64_data_t vm;
    mach_msg_type_number_t count = HOST_VM_INFO64_COUNT;
    kr = ::host_statistics64(host.get(), HOST_VM_INFO64,
                             reinterpret_cast<host_info64_t>(&vm), &count);
    if (kr != KERN_SUCCESS) return machError("host_statistics64", kr);
    return calc::memoryFromPages(total.value(), pageSize, vm.free_count,
                                 vm.inactive_count);
  }

  base::Result<SwapMemory> swapMemory(const base::Context&) override {
    auto usage = sysctlValue<struct xsw_usage>("vm.swapusage");
    if (!usage.ok()) return usage.error();
    return SwapMemory{usage.value().xsu_total, usage.value().xsu_used};
  }

  base::Result<std::vector<Pid>> processes(const base::Context&) override {
    int count = ::proc_listallpids(nullptr, 0);
    if (count <= 0) return base::osError("proc_listallpids", errno);
    // Room for processes started between the two calls.
    std::vector<pid_t> pids(static_cast<size_t>(count) + 64);
    count = ::proc_listallpids(pids.data(),
                               static_cast<int>(pids.size() * sizeof(pid_t)));
    if (count <= 0) return base::osError("proc_listallpids", errno);
    pids.resize(std::min(pids.size(), static_cast<size_t>(count)));
    std::sort(pids.begin(), pids.end());
    return std::vector<Pid>(pids.begin(), pids.end());
  }

  base::Result<std::string> processName(const base::Context&,
                                        Pid pid) override {
    int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, pid};
    struct kinfo_proc info {};
    size_t size = sizeof info;
    if (::sysctl(mib, 4, &info, &size, nullptr, 0) != 0)
      return base::osError("process " + std::to_string(pid), errno);
    if (size == 0)
      return base::Error::notFound("process " + std::to_string(pid) +
                                   ": no such process");
    std::string shortName(info.kp_proc.p_comm,
                          ::strnlen(info.kp_proc.p_comm, MAXCOMLEN + 1));
    if (!calc::needsExecutablePath(shortName)) return shortName;
    auto area = argumentArea(pid);
    if (!area.ok()) return area.error();
    auto path = calc::procArgsExecutablePath(area.value());
    return calc::processName(shortName, path.value_or(""));
  }

  base::Result<ProcessTimes> processTimes(const base::Context&,
                                          Pid pid) override {
    auto task = taskInfo(pid);
    if (!task.ok()) return task.error();
    const auto& t = task.value();
    return ProcessTimes{
        calc::ticksToSeconds(t.pti_total_user, taskTicksPerSecond_),
        calc::ticksToSeconds(t.pti_total_system, taskTicksPerSecond_)};
  }

  base::Result<uint64_t> processMemory(const base::Context&, Pid pid) override {
    auto task = taskInfo(pid);
    if (!task.ok()) return task.error();
    return uint64_t{task.value().pti_resident_size};
  }

  // With `all` false, only local file systems that the system lets people
  // browse: no network shares, Time Machine or system volumes.
  base::Result<std::vector<Partition>> diskPartitions(const base::Context&,
                                                      bool all) override {
    int count = ::getfsstat(nullptr, 0, MNT_NOWAIT);
    if (count < 0) return base::osError("getfsstat", errno);
    std::vector<struct statfs> mounts(static_cast<size_t>(count) + 8);
    count = ::getfsstat(mounts.data(),
                        static_cast<int>(mounts.size() * sizeof(struct statfs)),
                        MNT_NOWAIT);
    if (count < 0) return base::osError("getfsstat", errno);
    mounts.resize(std::min(mounts.size(), static_cast<size_t>(count)));
    std::vector<Partition> partitions;
    partitions.reserve(mounts.size());
    for (const auto& m : mounts) {
      if (!all && !calc::physicalMount(static_cast<uint32_t>(m.f_flags)))
        continue;
      partitions.push_back({m.f_mntfromname, m.f_mntonname, m.f_fstypename});
    }
    return partitions;
  }

  base::Result<DiskUsage> diskUsage(const base::Context&,
                                    const std::string& mountPoint) override {
    struct statfs s;
    if (::statfs(mountPoint.c_str(), &s) != 0)
      return base::osError("statfs " + mountPoint, errno);
    if (calc::sharesContainer(s.f_fstypename))
      return calc::containerUsage(s.f_blocks, s.f_bavail, s.f_bsize);
    return calc::diskUsage(s.f_blocks, s.f_bfree, s.f_bavail, s.f_bsize,
                           volumeSpaceUsed(mountPoint));
  }

 private:
  // The process's argument area: its argument count, executable path and
  // arguments. Fails for processes of other users.
  static base::Result<std::string> argumentArea(Pid pid) {
    int argMax = 0;
    size_t size = sizeof argMax;
    int maxMib[2] = {CTL_KERN, KERN_ARGMAX};
    if (::sysctl(maxMib, 2, &argMax, &size, nullptr, 0) != 0 || argMax <= 0)
      return base::osError("kern.argmax", errno);
    std::string area(static_cast<size_t>(argMax), '\0');
    size = area.size();
    int mib[3] = {CTL_KERN, KERN_PROCARGS2, pid};
    if (::sysctl(mib, 3, area.data(), &size, nullptr, 0) != 0)
      return base::osError("arguments of process " + std::to_string(pid),
                           errno);
    area.resize(size);
    return area;
  }

  static base::Result<proc_taskinfo> taskInfo(Pid pid) {
    proc_taskinfo info{};
    int n = ::proc_pidinfo(pid, PROC_PIDTASKINFO, 0, &info, sizeof info);
    if (n != static_cast<int>(sizeof info)) {
      // A short answer or a failure without errno: the process is gone or
      // not ours to read.
      int err = n <= 0 && errno != 0 ? errno : ESRCH;
      return base::osError("process " + std::to_string(pid), err);
    }
    return info;
  }

  // Fixed after construction.
  double taskTicksPerSecond_ = 1e9;
};

}  // namespace

std::unique_ptr<Stats> makeStats() {
  return std::make_unique<DarwinStats>();
}

}  // namespace platform
