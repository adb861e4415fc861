// Start-up settings on macOS: the descriptor limit, and no fetching of
// cloud-only files.

#include <sys/resource.h>
#include <sys/sysctl.h>
#include <sys/syslimits.h>

#include "platform/startup/open_files.h"
#include "platform/startup/startup.h"

namespace platform {
namespace {

// setrlimit refuses a soft descriptor limit above OPEN_MAX (RLIM_INFINITY
// included). It also refuses one above the kernel's per-process maximum. A
// process started from Terminal has RLIM_INFINITY as its hard limit and 256 as
// its soft limit.
rlim_t openFileCap() {
  rlim_t cap = OPEN_MAX;
  int perProcess = 0;
  size_t size = sizeof perProcess;
  if (::sysctlbyname("kern.maxfilesperproc", &perProcess, &size, nullptr, 0) ==
          0 &&
      perProcess > 0 && static_cast<rlim_t>(perProcess) < cap)
    cap = static_cast<rlim_t>(perProcess);
  return cap;
}

}  // namespace

void prepareProcess(char** /*argv*/) {
  raiseOpenFileLimit(openFileCap());
  // With iCloud Desktop & Documents or Optimize Storage, files and folders
  // can be cloud-only; by default opening one makes the system fetch it.
  // Off, the open fails at once (the walk reports the folder as unreadable).
  ::setiopolicy_np(IOPOL_TYPE_VFS_MATERIALIZE_DATALESS_FILES,
                   IOPOL_SCOPE_PROCESS, IOPOL_MATERIALIZE_DATALESS_FILES_OFF);
}

}  // namespace platform
