// macOS: no affinity masks or cgroups; the processors online are all there
// is to know.

#include "platform/stats/processors.h"
#include "platform/stats/stats.h"

namespace platform {

int usableProcessors() {
  return logicalProcessors();
}

}  // namespace platform
