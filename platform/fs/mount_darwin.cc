// macOS: bind mounts exist here too (bindfs, nullfs), but the system gives no
// mount identity to read. The device number is what tells mounts apart. bindfs
// reports one of its own for the folders it shows. The mount points come from
// the kernel's list of mounts, read without asking any of them.

#include <sys/mount.h>
#include <sys/param.h>

#include <cerrno>
#include <vector>

#include "platform/fs/mount.h"

namespace platform {

uint64_t mountIdOf(int, const char*) {
  return 0;
}

base::Result<std::vector<std::string>> mountPoints() {
  // MNT_NOWAIT: the figures the kernel holds, no mounted file system asked.
  // A few tries, since mounts may come between the count and the list.
  for (int tries = 0; tries < 3; ++tries) {
    const int count = ::getfsstat(nullptr, 0, MNT_NOWAIT);
    if (count < 0) return base::osError("getfsstat", errno);
    if (count == 0) return std::vector<std::string>{};
    std::vector<struct statfs> list(static_cast<size_t>(count) + 4);
    const int got =
        ::getfsstat(list.data(), static_cast<int>(list.size() * sizeof list[0]),
                    MNT_NOWAIT);
    if (got < 0) return base::osError("getfsstat", errno);
    if (static_cast<size_t>(got) == list.size()) continue;  // maybe cut short
    std::vector<std::string> out;
    out.reserve(static_cast<size_t>(got));
    for (int i = 0; i < got; ++i) out.emplace_back(list[i].f_mntonname);
    return out;
  }
  return base::osError("getfsstat", EAGAIN);
}

}  // namespace platform
