#include "client/main/clipboard.h"

#include "platform/process/process.h"

namespace agent {

base::Status copyToClipboard(const std::string& text,
                             const std::string& program) {
  platform::ProcessSpec job{program, {}, text};
  return platform::runProcess(base::Context(), job).status;
}

}  // namespace agent
