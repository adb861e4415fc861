// macOS: the protected places as a Mac's user knows them.

#include "client/paths/protected_places.h"

namespace paths {

const std::string_view kNotScanned =
    "protected places (keys, browser profiles, messengers, macOS Library) "
    "are never scanned";

}  // namespace paths
