// macOS: no mount shows a folder of a disk that is mounted elsewhere too, so
// the device number tells mounts apart and no mount identity is needed.

#include "client/os/device.h"

namespace osprobe {

uint64_t mountOf(int, const char*) {
  return 0;
}

}  // namespace osprobe
