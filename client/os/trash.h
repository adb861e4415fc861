#pragma once
// The Trash step of the move-to-Trash tool, as the system the agent was built
// for does it: client/os_darwin on macOS, client/os_linux on Linux. Safe from
// several threads.

#include <string>

#include "base/context.h"
#include "base/error.h"

namespace osprobe {

// Moves the file at the absolute `path` to the Trash; the error says why
// not, in words for the person.
base::Status trash(const base::Context& ctx, const std::string& path);

}  // namespace osprobe
