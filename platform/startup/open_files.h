#pragma once
// The soft limit of open descriptors and how far start-up raises it. Pure
// arithmetic apart from `raiseOpenFileLimit`, which changes the process's own
// limit; the per-system start-up code gives the cap.

#include <sys/resource.h>

namespace platform {

// The soft limit to ask for: the hard limit, or `cap` when that is lower. It is
// never below `soft`, so a limit someone raised further is kept. RLIM_INFINITY
// as the hard limit or the cap means none. When neither limits it, `soft` stays
// as it is, since the systems refuse an unlimited number of descriptors.
rlim_t openFileTarget(rlim_t soft, rlim_t hard, rlim_t cap);

// Sets the process's soft RLIMIT_NOFILE to `openFileTarget` of its current
// limits. Returns false when the limits can't be read or the system refuses
// the new one (the limit then stays as it was).
bool raiseOpenFileLimit(rlim_t cap);

}  // namespace platform
