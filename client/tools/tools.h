#pragma once
// The tool set: what every tool may use besides its arguments and its call's
// context. One instance is made at start and never changes afterwards, so it
// is read from several call threads without a lock.

#include <functional>
#include <string>
#include <vector>

#include "base/context.h"

namespace platform {
class Stats;
}

namespace tools {

// Asks the person at the console a yes-or-no question; true only on a yes.
using ConfirmFn =
    std::function<bool(const base::Context& ctx, const std::string& question,
                       const std::vector<std::string>& details)>;

struct Tools {
  // The home folder, absolute with links resolved; empty when unknown.
  std::string home;
  ConfirmFn confirm;
  // The system statistics provider; owned by main, outlives every call.
  platform::Stats* stats = nullptr;
};

}  // namespace tools
