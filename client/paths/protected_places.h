#pragma once
// The protected places of the policy's tables (policy_tables.h) as this
// system's users know them: the Mac's Library folder is nothing to a Linux
// user. The tables themselves apply on every build; only the words differ
// (protected_places_darwin.cc, protected_places_linux.cc). Constants, safe
// from several threads.

#include <string_view>

namespace paths {

// What the disk usage document's `not_scanned` says.
extern const std::string_view kNotScanned;

}  // namespace paths
