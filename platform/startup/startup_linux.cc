// Start-up settings on Linux. The descriptor limit is raised up to the hard
// limit, which the kernel keeps finite. glibc's threshold for large blocks and
// its number of arenas are fixed.

#include <malloc.h>

#include "platform/startup/open_files.h"
#include "platform/startup/startup.h"

namespace platform {

void prepareProcess() {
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
