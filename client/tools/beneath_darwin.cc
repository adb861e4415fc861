// macOS: O_NOFOLLOW_ANY (macOS 11 and newer) refuses a link in any
// component of the path. It does not confine ".." to the base folder; the
// walk's paths never hold one, and leavesBase refuses it. macOS has no
// second view of a mounted disk (no bind mounts), so the device number tells
// mounts apart and the same-mount opens are left to it.

#include <fcntl.h>

#include <cerrno>
#include <string>

#include "client/tools/beneath.h"

namespace tools {

int openFolderInOneLookup(int baseFd, std::string_view rel, bool sameMount) {
  if (sameMount) {
    errno = ENOSYS;
    return -1;
  }
  // An absolute path would be looked up from the root, whatever the base.
  if (rel.starts_with('/')) {
    errno = EXDEV;
    return -1;
  }
  const std::string path = rel.empty() ? std::string(".") : std::string(rel);
  return ::openat(baseFd, path.c_str(), folderOpenFlags() | O_NOFOLLOW_ANY);
}

bool oneDevicePerMount(int) {
  return false;
}

int openFolderOnSameMount(int, const char*) {
  errno = ENOSYS;
  return -1;
}

}  // namespace tools
