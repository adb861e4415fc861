// macOS: O_NOFOLLOW_ANY (macOS 11 and newer) refuses a link in any component of
// the path. It does not confine ".." or an absolute path to the base folder.
// The walk's paths never hold either, and leavesBase and the check below refuse
// them. macOS has bind mounts too (bindfs, nullfs). But it has no call that
// refuses to cross into another mount. So the same-mount opens are left to the
// device numbers, which the walks test before opening a folder. bindfs reports
// a device number of its own.

#include <fcntl.h>

#include <cerrno>
#include <string>

#include "platform/fs/beneath.h"

namespace platform {

FdResult openFolderInOneLookup(int baseFd, std::string_view rel,
                               bool sameMount) {
  if (sameMount) return base::osError(rel, ENOSYS);
  // An absolute path would be looked up from the root, whatever the base.
  if (rel.starts_with('/')) return base::osError(rel, EXDEV);
  const std::string path = rel.empty() ? std::string(".") : std::string(rel);
  base::UniqueFd fd(
      ::openat(baseFd, path.c_str(), folderOpenFlags() | O_NOFOLLOW_ANY));
  if (!fd) return base::osError(rel, errno);
  return fd;
}

bool oneDevicePerMount(int) {
  return false;
}

FdResult openFolderOnSameMount(int, const char* name) {
  return base::osError(name, ENOSYS);
}

}  // namespace platform
