#pragma once
// The system clipboard, through the macOS clipboard program.

#include <string>

#include "base/error.h"

namespace agent {

inline constexpr const char* kClipboardProgram = "/usr/bin/pbcopy";

// Puts `text` on the clipboard: runs `program` with the text exactly on its
// standard input and waits for it without a time limit. Fails when it can't
// be started or doesn't end with status 0.
base::Status copyToClipboard(const std::string& text,
                             const std::string& program = kClipboardProgram);

}  // namespace agent
