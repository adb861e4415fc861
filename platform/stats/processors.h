#pragma once
// How many processors the process may use: the processors it may run on,
// and fewer where a CPU quota allows less time. `main` sizes the walk's
// threads by it. The system's part is processors_linux.cc or
// processors_darwin.cc; the quotas' parsers are portable. Reads the file
// system only: safe from several threads.

#include <optional>
#include <string_view>

namespace platform {

// The processors the process may use now; at least 1.
int usableProcessors();

// The processors' worth of time a cgroup's quota allows, rounded up. It is read
// from cgroup v2's cpu.max ("200000 100000"; "max 100000" is no quota). Or it
// is read from cgroup v1's cpu.cfs_quota_us and cpu.cfs_period_us; a quota of
// -1 is none. Nothing without a quota or for text that is none of these.
std::optional<int> quotaFromCpuMax(std::string_view cpuMax);
std::optional<int> quotaFromCfs(std::string_view quotaUs,
                                std::string_view periodUs);

}  // namespace platform
