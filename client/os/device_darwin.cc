// macOS: bind mounts exist here too (bindfs, nullfs), but the system gives
// no mount identity to read; the device number is what tells mounts apart
// (bindfs reports one of its own for the folders it shows), and each folder's
// device is tested before the walk opens it.

#include "client/os/device.h"

namespace osprobe {

uint64_t mountOf(int, const char*) {
  return 0;
}

}  // namespace osprobe
