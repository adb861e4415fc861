// macOS: bind mounts exist here too (bindfs, nullfs), but the system gives
// no mount identity to read; the device number is what tells mounts apart
// (bindfs reports one of its own for the folders it shows), and each folder's
// device is tested before the walk opens it. The mount points in the home
// folder come from the kernel's list of mounts, read before any of them is
// looked at.

#include <sys/mount.h>
#include <sys/param.h>

#include <vector>

#include "client/os/device.h"

namespace osprobe {

uint64_t mountOf(int, const char*) {
  return 0;
}

MountPoints mountPointsBelow(const std::string& home) {
  MountPoints out;
  if (home.empty()) return out;
  // MNT_NOWAIT: the figures the kernel holds, no mounted file system asked.
  // A few tries, since mounts may come between the count and the list.
  for (int tries = 0; tries < 3; ++tries) {
    const int count = ::getfsstat(nullptr, 0, MNT_NOWAIT);
    if (count <= 0) return out;
    std::vector<struct statfs> list(static_cast<size_t>(count) + 4);
    const int got =
        ::getfsstat(list.data(), static_cast<int>(list.size() * sizeof list[0]),
                    MNT_NOWAIT);
    if (got < 0) return out;
    if (static_cast<size_t>(got) == list.size()) continue;  // maybe cut short
    for (int i = 0; i < got; ++i) {
      std::string rel = mountBelow(home, list[i].f_mntonname);
      if (!rel.empty()) out.insert(std::move(rel));
    }
    return out;
  }
  return out;
}

}  // namespace osprobe
