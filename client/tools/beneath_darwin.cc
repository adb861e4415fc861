// macOS: O_NOFOLLOW_ANY (macOS 11 and newer) refuses a link in any
// component of the path. It does not confine ".." or an absolute path to the
// base folder; the walk's paths never hold either, and leavesBase and the
// check below refuse them. macOS has bind mounts too (bindfs, nullfs), but no
// call that refuses to cross into another mount: the same-mount opens are
// left to the device numbers (bindfs reports one of its own), which the
// walks test before opening a folder.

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
