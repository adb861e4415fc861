// Linux: the mount's identity comes from statx (STATX_MNT_ID, kernel 5.8 and
// newer). Where the kernel leaves it out, it comes from the "mnt_id:" line of
// the descriptor's /proc/self/fdinfo entry (kernel 3.15 and newer). The mount
// points come from /proc/self/mountinfo.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/small_file.h"
#include "base/unique_fd.h"
#include "platform/fs/mount.h"
#include "platform/stats/proc_parse.h"

namespace platform {
namespace {

uint64_t mountFromFdinfo(int fd) {
  // A folder's or a path's entry is a few short lines.
  const auto info =
      base::readSmallFile("/proc/self/fdinfo/" + std::to_string(fd), 4096);
  if (!info) return 0;
  const char* at = std::strstr(info.value().c_str(), "mnt_id:");
  unsigned long long id = 0;
  if (at == nullptr || std::sscanf(at, "mnt_id: %llu", &id) != 1) return 0;
  return id;
}

}  // namespace

uint64_t mountIdOf(int dirFd, const char* name) {
  const bool self = name[0] == '\0';
  struct statx stx {};
  if (::statx(dirFd, name, AT_SYMLINK_NOFOLLOW | (self ? AT_EMPTY_PATH : 0),
              STATX_MNT_ID, &stx) != 0)
    return 0;
  if ((stx.stx_mask & STATX_MNT_ID) != 0) return stx.stx_mnt_id;
  if (self) return mountFromFdinfo(dirFd);
  const base::UniqueFd fd(
      ::openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return 0;
  return mountFromFdinfo(fd.get());
}

base::Result<std::vector<std::string>> mountPoints() {
  const auto table = base::readMountTable("/proc/self/mountinfo");
  if (!table) return table.error();
  std::vector<std::string> out;
  for (proc::Mount& m : proc::mounts(table.value()))
    out.push_back(std::move(m.mountPoint));
  return out;
}

}  // namespace platform
