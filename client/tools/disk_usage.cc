#include "client/tools/builtin.h"

namespace tools {

// TODO(feature): the tool itself.
toolResult diskUsage(const base::Context&, const Tools&, int64_t) {
  return errorResult("disk_usage is not available yet");
}

}  // namespace tools
