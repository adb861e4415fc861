// Linux: openat2 confines the whole lookup in one call. It tells a mount
// crossed on the way (RESOLVE_NO_XDEV), bind mounts of the same disk
// included. Kernels before 5.6, and sandboxes that filter the call, get the
// component-by-component form, which can't tell mounts apart.

#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/fs/beneath.h"

namespace platform {
namespace {

// openat2 with the walk's flags: a descriptor, or -1 with errno set. ENOSYS
// where the kernel has no such call, or refuses what it does not know.
int openFolderConfined(int baseFd, const char* path, uint64_t resolve) {
  open_how how{};
  how.flags = static_cast<uint64_t>(folderOpenFlags());
  how.resolve = resolve;
  for (int tries = 0; tries < 8; ++tries) {
    const long fd = ::syscall(SYS_openat2, baseFd, path, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    switch (errno) {
      // Renames elsewhere on the system can make a confined lookup give up.
      case EAGAIN:
      case EINTR: continue;
      case EPERM:
      case EINVAL:
      case E2BIG: errno = ENOSYS; return -1;
      default: return -1;
    }
  }
  return -1;
}

constexpr uint64_t kBeneath = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;

}  // namespace

FdResult openFolderInOneLookup(int baseFd, std::string_view rel,
                               bool sameMount) {
  const std::string path = rel.empty() ? std::string(".") : std::string(rel);
  base::UniqueFd fd(openFolderConfined(
      baseFd, path.c_str(), sameMount ? kBeneath | RESOLVE_NO_XDEV : kBeneath));
  if (fd) return fd;
  if (errno == ENOSYS && !sameMount) return openFolderStepwise(baseFd, rel);
  return base::osError(rel, errno);
}

bool oneDevicePerMount(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (fs.f_type) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case TMPFS_MAGIC: return true;
    default: return false;
  }
}

FdResult openFolderOnSameMount(int dirFd, const char* name) {
  base::UniqueFd fd(
      openFolderConfined(dirFd, name, kBeneath | RESOLVE_NO_XDEV));
  if (!fd) return base::osError(name, errno);
  return fd;
}

}  // namespace platform
