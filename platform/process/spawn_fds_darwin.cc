// macOS has no closefrom file action; POSIX_SPAWN_CLOEXEC_DEFAULT closes every
// descriptor that a file action does not name, which leaves exactly the three
// standard streams set up by the runner.
#include <spawn.h>

#include "platform/process/spawn_fds.h"

namespace platform::detail {

int closeInheritedFds(posix_spawn_file_actions_t*, short* flags) {
  *flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
  return 0;
}

}  // namespace platform::detail
