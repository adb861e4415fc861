// Linux: statx gives the mount's identity with the status, so a file
// mounted into the home folder is known at no cost of its own.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

#include "platform/fs/entry_status.h"
#include "platform/fs/mount.h"

namespace platform {

base::Result<EntryStatus> entryStatus(int dirFd, const char* name,
                                      bool wantMount) {
  struct statx stx {};
  const unsigned mask =
      STATX_TYPE | STATX_SIZE | STATX_MTIME | (wantMount ? STATX_MNT_ID : 0u);
  if (::statx(dirFd, name, AT_SYMLINK_NOFOLLOW, mask, &stx) != 0) {
    if (errno != ENOSYS) return base::osError("statx", errno);
    // A sandbox that refuses the call: the older one, and the mount apart.
    struct stat st;
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
      return base::osError("fstatat", errno);
    return entryStatusOf(st, wantMount ? mountIdOf(dirFd, name) : 0);
  }
  uint64_t mount = 0;
  if (wantMount) {
    mount = (stx.stx_mask & STATX_MNT_ID) != 0 ? stx.stx_mnt_id
                                               : mountIdOf(dirFd, name);
  }
  return EntryStatus{
      static_cast<int64_t>(stx.stx_size),
      static_cast<int64_t>(makedev(stx.stx_dev_major, stx.stx_dev_minor)),
      static_cast<int64_t>(stx.stx_mtime.tv_sec),
      static_cast<int64_t>(stx.stx_mtime.tv_nsec),
      S_ISDIR(stx.stx_mode),
      S_ISLNK(stx.stx_mode),
      mount};
}

}  // namespace platform
