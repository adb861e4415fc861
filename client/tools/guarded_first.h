#pragma once
// A path the agent gives is resolved before a tool uses it. Resolving it reads
// the status of each folder on it. On macOS the first look inside the Desktop,
// Documents or Downloads folder makes the system ask the person for consent.
// That look waits for the answer on the calling thread with no limit. So a tool
// first opens the guarded folder that the path lies in by its text. It does so
// through the opens shared by every call, within the call's time. Once that
// open has returned, the system has its answer. Then looking inside no longer
// waits.
//
// A path that reaches a guarded folder only through a link is not known by its
// text; resolving it may still wait.

#include "base/context.h"
#include "base/error.h"
#include "client/paths/policy.h"
#include "client/tools/tools.h"

namespace tools {

// `byText` is the given path's place by its text (paths::givenRel). The
// context's end when it lies in a guarded folder that did not open in time
// (errnoOf: ETIMEDOUT). Ok otherwise, whether or not the folder opened:
// resolving the path then says what is wrong. Protected paths open nothing:
// resolving them refuses them without a look.
base::Status awaitGuardedFolder(const base::Context& ctx, const Tools& tools,
                                const paths::Relative& byText);

}  // namespace tools
