#include "client/tools/builtin.h"

namespace tools {

// TODO(feature): the tool itself.
toolResult findFiles(const base::Context&, const Tools&, const findArgs&) {
  return errorResult("find_files is not available yet");
}

}  // namespace tools
