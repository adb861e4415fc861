// Linux: the processors of the process's affinity mask (taskset, a container's
// CPU set). And its cgroup's CPU quota, v2 or v1, where one is set on its
// cgroup or any above it.

#include <sched.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "base/small_file.h"
#include "platform/stats/processors.h"
#include "platform/stats/stats.h"

namespace platform {
namespace {

int affinityProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return logicalProcessors();
  const int n = CPU_COUNT(&set);
  return n > 0 ? n : logicalProcessors();
}

// The process's cgroup path in the hierarchy whose controllers' field, in
// /proc/self/cgroup, is `controllers` ("" for v2).
std::optional<std::string> cgroupPath(const std::string& table,
                                      std::string_view controllers) {
  std::string_view rest = table;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    const size_t a = line.find(':');
    const size_t b = a == std::string_view::npos ? a : line.find(':', a + 1);
    if (b == std::string_view::npos) continue;
    const std::string_view names = line.substr(a + 1, b - a - 1);
    bool hit = names == controllers;
    for (size_t at = 0; !hit && !controllers.empty() && at <= names.size();) {
      const size_t comma = names.find(',', at);
      hit = names.substr(at, comma - at) == controllers;
      at = comma == std::string_view::npos ? names.size() + 1 : comma + 1;
    }
    if (hit) return std::string(line.substr(b + 1));
  }
  return std::nullopt;
}

// The smallest quota on `path` and the cgroups above it, under `mount`.
template <typename Read>
std::optional<int> smallestOnTheWay(const std::string& mount, std::string path,
                                    Read read) {
  std::optional<int> least;
  for (;;) {
    if (auto q = read(mount + path); q && (!least || *q < *least)) least = q;
    if (path.empty() || path == "/") break;
    const size_t slash = path.rfind('/');
    path.resize(slash == std::string::npos ? 0 : slash);
  }
  return least;
}

std::optional<int> least(std::optional<int> a, std::optional<int> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// Either hierarchy may set it; a system with both (a hybrid) is asked both.
std::optional<int> quotaProcessors() {
  const auto read = base::readSmallFile("/proc/self/cgroup", 1 << 16);
  if (!read.ok()) return std::nullopt;
  const std::string& table = read.value();
  std::optional<int> q;
  if (auto path = cgroupPath(table, "")) {
    // Beside the v1 hierarchies, a hybrid system mounts v2 at "unified".
    for (const char* mount : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
      q = least(q, smallestOnTheWay(
                       mount, *path,
                       [](const std::string& dir) -> std::optional<int> {
                         auto text = base::readSmallFile(dir + "/cpu.max", 256);
                         if (!text.ok()) return std::nullopt;
                         return quotaFromCpuMax(text.value());
                       }));
    }
  }
  if (auto path = cgroupPath(table, "cpu")) {
    for (const char* mount :
         {"/sys/fs/cgroup/cpu,cpuacct", "/sys/fs/cgroup/cpu"}) {
      q = least(
          q,
          smallestOnTheWay(
              mount, *path, [](const std::string& dir) -> std::optional<int> {
                auto quota = base::readSmallFile(dir + "/cpu.cfs_quota_us", 64);
                auto period =
                    base::readSmallFile(dir + "/cpu.cfs_period_us", 64);
                if (!quota.ok() || !period.ok()) return std::nullopt;
                return quotaFromCfs(quota.value(), period.value());
              }));
    }
  }
  return q;
}

}  // namespace

int usableProcessors() {
  int n = affinityProcessors();
  if (auto q = quotaProcessors()) n = std::min(n, *q);
  return std::max(n, 1);
}

}  // namespace platform
