// glibc: malloc_trim gives back the free end of the main heap. In every arena
// it also gives back the whole pages inside free blocks, which free() alone
// never does.

#include <malloc.h>

#include "platform/memory/memory.h"

namespace platform {

void releaseFreeMemory() {
  ::malloc_trim(0);
}

}  // namespace platform
