// Linux: the protected places as a Linux desktop's user knows them; there is
// no Library folder to speak of.

#include "client/tools/disk_usage.h"

namespace tools {

const std::string_view kNotScanned =
    "protected places (keys, browser profiles, messengers, password stores) "
    "are never scanned";

}  // namespace tools
