#include "client/os_darwin/status.h"

namespace osprobe {

// TODO(feature): report from softwareupdate's settings and sw_vers.
json::Value updatesStatus(const base::Context&) {
  return json::Map{{"error", "updates_status is not available yet"}};
}

// TODO(feature): report Gatekeeper, FileVault and the firewall.
json::Value securityStatus(const base::Context&) {
  return json::Map{{"error", "security_status is not available yet"}};
}

}  // namespace osprobe
