// Linux: the protected places as a Linux desktop's user knows them; there is
// no Library folder to speak of.

#include "client/paths/protected_places.h"

namespace paths {

const std::string_view kNotScanned =
    "protected places (keys, browser profiles, messengers, password stores) "
    "are never scanned";

}  // namespace paths
