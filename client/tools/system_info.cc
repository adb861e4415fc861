#include "client/tools/builtin.h"

namespace tools {

// TODO(feature): the tool itself.
toolResult systemInfo(const base::Context&, const Tools&) {
  return errorResult("system_info is not available yet");
}

}  // namespace tools
