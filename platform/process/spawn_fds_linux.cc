// glibc (2.34 and newer) closes the range itself as the last file action.
#include <spawn.h>

#include "platform/process/spawn_fds.h"

namespace platform::detail {

int closeInheritedFds(posix_spawn_file_actions_t* actions, short*) {
  return posix_spawn_file_actions_addclosefrom_np(actions, 3);
}

}  // namespace platform::detail
