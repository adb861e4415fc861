// Linux: the kernel's directory records read straight into one buffer with
// getdents64. This spares what fdopendir and readdir cost per folder: a
// duplicate descriptor, a status check and a buffer allocation.

#include <dirent.h>

#include <cerrno>

#include "platform/fs/listing.h"

namespace platform {

bool readNames(int fd, Listing& out) {
  out.names.clear();
  out.items.clear();
  alignas(dirent64) char buf[32768];
  for (;;) {
    ssize_t n = ::getdents64(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t at = 0; at < n;) {
      const auto* d = reinterpret_cast<const dirent64*>(buf + at);
      out.add(d->d_name, d->d_type);
      at += d->d_reclen;
    }
  }
}

}  // namespace platform
