#pragma once
// The update and security status tools, as the system the agent was built for
// reports them: client/os_darwin on macOS, client/os_linux on Linux. Each reads
// what the system already knows. It installs nothing and starts no check or
// scan. What can't be read is left out, so neither ever fails as a whole. Safe
// from several threads.

#include "base/context.h"
#include "base/json.h"

namespace os {

// The `updates_status` document.
json::Value updatesStatus(const base::Context& ctx);

// The `security_status` document.
json::Value securityStatus(const base::Context& ctx);

}  // namespace os
