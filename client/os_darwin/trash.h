#pragma once
// The Trash step of the move-to-Trash tool. macOS's own `/usr/bin/trash` (macOS
// 15 and newer) moves one file to the Trash. It is run through the command
// runner with 20 seconds per file. Older systems have no such program and get a
// message saying so. Safe from several threads.

#include <chrono>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "client/os/trash.h"

namespace os {

inline constexpr std::string_view kTrashNeedsNewerMacOS =
    "moving to the Trash needs macOS 15 or newer on this version of Vostrel "
    "Connect";

// The program and its limit. The product always uses these values; tests put
// a script in its place.
struct TrashCommand {
  std::string program = "/usr/bin/trash";
  base::Clock::duration limit = std::chrono::seconds(20);
};

// Moves the file at the absolute `path` to the Trash. The error is the command
// runner's ("context deadline exceeded", the program's error output, "exit
// status N", ...). It is kTrashNeedsNewerMacOS when there is no executable
// program at `command.program`. That is looked up anew each time.
base::Status trash(const base::Context& ctx, const std::string& path,
                   const TrashCommand& command);

// kTrashNeedsNewerMacOS when there is no executable program at
// `command.program`, else none: whether any file can be moved.
base::Status trashReady(const TrashCommand& command);

// Whether `path` names an executable file (links followed), as a program
// lookup by full path sees it.
bool isExecutableFile(const std::string& path);

}  // namespace os
