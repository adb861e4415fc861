// macOS: no mount identity to read; the device number tells mounts apart.

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/fs/entry_status.h"

namespace platform {

base::Result<EntryStatus> entryStatus(int dirFd, const char* name, bool) {
  struct stat st;
  if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return base::osError("fstatat", errno);
  return entryStatusOf(st);
}

}  // namespace platform
