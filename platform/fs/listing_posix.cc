// Any POSIX system; this is the one macOS uses. readdir reads a duplicate of
// the descriptor. So the original stays open for the lookups of the entries
// after the stream is closed.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/listing.h"

namespace platform {

bool readNames(int fd, Listing& out) {
  out.names.clear();
  out.items.clear();
  int dupFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (dupFd < 0) return false;
  DIR* dir = ::fdopendir(dupFd);
  if (dir == nullptr) {
    ::close(dupFd);
    return false;
  }
  // The duplicate shares the read position with `fd`: start at the top.
  ::rewinddir(dir);
  bool ok = true;
  for (;;) {
    errno = 0;
    const dirent* d = ::readdir(dir);
    if (d == nullptr) {
      ok = errno == 0;
      break;
    }
    out.add(d->d_name, d->d_type);
  }
  ::closedir(dir);
  return ok;
}

}  // namespace platform
