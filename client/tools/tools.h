#pragma once
// The tool set: what every tool may use besides its arguments and its call's
// context. One instance is made at start and never changes afterwards, so it
// is read from several call threads without a lock.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "client/os/device.h"
#include "client/paths/policy.h"
#include "client/tools/consent_open.h"
#include "platform/fs/beneath.h"

namespace platform {
class Stats;
}

namespace tools {

// Asks the person at the console a yes-or-no question; true only on a yes.
using ConfirmFn =
    std::function<bool(const base::Context& ctx, const std::string& question,
                       const std::vector<std::string>& details)>;

// Tells the person at the console what did not come of a change they agreed to.
// It gives one line per file not moved, "path: reason". The lines are outside
// text; the callee escapes them.
using NotMovedFn = std::function<void(const std::vector<std::string>& lines)>;

struct Tools {
  // The home folder, absolute with links resolved; empty when unknown.
  std::string home;
  // The home folder's device number (os::homeDev(home)); 0 turns the
  // walk's device test off.
  int64_t homeDev = 0;
  // Where the tools may look: the fixed tables plus the settings folder
  // (paths::settingsPrefixes).
  paths::Policy policy;
  ConfirmFn confirm;
  // Told after a yes about each file that was not moved; may be empty.
  NotMovedFn notMoved;
  // The system statistics provider; owned by main, outlives every call.
  platform::Stats* stats = nullptr;
  // The number of logical processors, read once at start
  // (platform::logicalProcessors()); at least 1.
  int cores = 1;
  // How many threads a walk uses (walkThreads of the processors the process
  // may use, platform::usableProcessors()), set at start; at least 1.
  int walkThreads = 1;
  // The opens of the folders guarded by a consent question, shared by every
  // call (copies of the tool set share it too).
  std::shared_ptr<ConsentOpens> consent = std::make_shared<ConsentOpens>();
  // Test seam: when set, the walks go as where the system can't tell mounts
  // apart (macOS). Each folder below the root has its device tested before
  // it is opened. It is opened with this, as openFolderBeneath opens `rel`
  // below `baseFd`.
  std::function<platform::FdResult(int baseFd, std::string_view rel)>
      deviceFirstOpen;
  // The mount points below the home folder, taken once by each walk that tests
  // devices first. They are taken before anything is looked at. A test seam
  // beside deviceFirstOpen.
  std::function<os::MountPoints(const std::string& home)> mountPoints =
      os::mountPointsBelow;
};

}  // namespace tools
