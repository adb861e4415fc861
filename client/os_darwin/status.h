#pragma once
// The update and security status tools: documents built from the output of
// macOS command-line tools run by their full paths. Safe from several threads.

#include "base/context.h"
#include "base/json.h"

namespace osprobe {

json::Value updatesStatus(const base::Context& ctx);
json::Value securityStatus(const base::Context& ctx);

}  // namespace osprobe
