// macOS: the protected places as a Mac's user knows them.

#include "client/tools/disk_usage.h"

namespace tools {

const std::string_view kNotScanned =
    "protected places (keys, browser profiles, messengers, macOS Library) "
    "are never scanned";

}  // namespace tools
