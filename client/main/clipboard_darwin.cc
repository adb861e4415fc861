// macOS has one clipboard program, waited for as long as it takes.

#include "client/main/clipboard.h"

namespace agent {

std::vector<ClipboardProgram> clipboardPrograms() {
  return {ClipboardProgram{kClipboardProgram, {}, std::nullopt}};
}

}  // namespace agent
