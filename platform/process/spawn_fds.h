#pragma once
// The one step of starting a child that differs between systems: making sure
// the child inherits no descriptor numbered 3 or above. Internal to the
// process runner.

#include <spawn.h>

namespace platform::detail {

// Arranges for every descriptor >= 3 to be closed in the child, through the
// spawn's file actions or its flags. Returns 0 or an errno value.
int closeInheritedFds(posix_spawn_file_actions_t* actions, short* flags);

}  // namespace platform::detail
