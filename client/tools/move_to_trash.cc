#include "client/tools/builtin.h"

namespace tools {

// TODO(feature): the tool itself.
toolResult moveToTrash(const base::Context&, const Tools&,
                       const std::vector<std::string>&) {
  return errorResult("move_to_trash is not available yet");
}

}  // namespace tools
