// macOS has no closefrom file action. POSIX_SPAWN_CLOEXEC_DEFAULT closes every
// descriptor that a file action does not name. That leaves exactly the three
// standard streams the runner set up.
#include <spawn.h>

#include "platform/process/spawn_fds.h"

namespace platform::detail {

int closeInheritedFds(posix_spawn_file_actions_t*, short* flags) {
  *flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
  return 0;
}

}  // namespace platform::detail
