// The system's probes on Linux.

#include "client/os_darwin/trash.h"
#include "client/os_linux/status_linux.h"

namespace osprobe {

json::Value updatesStatus(const base::Context& ctx) {
  return updatesStatus(ctx, StatusSources{});
}

json::Value securityStatus(const base::Context& ctx) {
  return securityStatus(ctx, StatusSources{});
}

base::Status trash(const base::Context& ctx, const std::string& path) {
  return trash(ctx, path, TrashCommand{});
}

}  // namespace osprobe
