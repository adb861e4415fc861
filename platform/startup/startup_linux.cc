// Start-up settings on Linux. glibc's per-thread cache is turned off by a
// second start. The descriptor limit is raised up to the hard limit, which
// the kernel keeps finite. glibc's threshold for large blocks and its number
// of arenas are fixed.

#include <malloc.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/startup/malloc_tunables.h"
#include "platform/startup/open_files.h"
#include "platform/startup/startup.h"

namespace platform {
namespace {

void setOrUnset(const char* name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}

// Starts this program again with glibc's thread cache off, once; the second
// start puts the person's environment back. A start that fails leaves the
// process as it was.
void startWithoutThreadCache(char** argv) {
  const char* tunables = std::getenv(kTunablesVariable);
  const char* saved = std::getenv(kTunablesSavedVariable);
  TunablesStep step = tunablesStep(tunables, saved);
  if (step.kind == TunablesStep::keep) return;
  if (step.kind == TunablesStep::restore) {
    setOrUnset(kTunablesVariable, step.tunables);
    ::unsetenv(kTunablesSavedVariable);
    // Started by the file's own path, the process keeps the name it was
    // started by (a link's, say).
    if (argv[0] != nullptr) {
      const char* slash = std::strrchr(argv[0], '/');
      ::prctl(PR_SET_NAME, slash ? slash + 1 : argv[0], 0, 0, 0);
    }
    return;
  }
  // The running file's path. Not /proc/self/exe itself: under an emulator
  // (qemu-user, as the release checks run other architectures) that names
  // the emulator, while its path is the program's.
  char self[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return;
  self[n] = '\0';
  std::optional<std::string> before;
  if (tunables) before = tunables;
  ::setenv(kTunablesSavedVariable, step.saved.c_str(), 1);
  ::setenv(kTunablesVariable, step.tunables->c_str(), 1);
  ::execv(self, argv);
  setOrUnset(kTunablesVariable, before);
  ::unsetenv(kTunablesSavedVariable);
}

}  // namespace

void prepareProcess(char** argv) {
  startWithoutThreadCache(argv);
  raiseOpenFileLimit(RLIM_INFINITY);
  // glibc raises its threshold for mapping large blocks on their own each time
  // such a block is freed. With it rises the threshold for giving the end of a
  // heap back to the system (to twice as much). After the first large results
  // and buffers, freed memory of a call thread's heap stayed resident for good.
  // That was about 2 MB over hours of calls. A fixed threshold keeps both at
  // their defaults. So large blocks are mapped and unmapped on their own, and
  // an idle agent gives its free heap back.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  // Every call runs on a thread of its own. glibc gives threads arenas of their
  // own, up to 8 per processor, and these keep their memory after a burst of
  // calls. The agent allocates little: two arenas are plenty, and measured
  // cheaper per call too.
  mallopt(M_ARENA_MAX, 2);
}

}  // namespace platform
