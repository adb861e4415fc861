// macOS: the system allocator frees its caches and empty regions of every zone
// when told of memory pressure. A goal of 0 asks for all it can.

#include <malloc/malloc.h>

#include "platform/memory/memory.h"

namespace platform {

void releaseFreeMemory() {
  (void)::malloc_zone_pressure_relief(nullptr, 0);
}

}  // namespace platform
