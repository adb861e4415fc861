#pragma once
// How the tools' documents name the folders a walk did not look into.

#include <string>
#include <vector>

#include "client/tools/walk.h"

namespace tools {

// The reason written after a folder that lies on another disk.
inline constexpr std::string_view kOtherDiskNote = " (another disk)";

// The `folders_not_readable` list of a walk, in walk order, at most
// kMaxUnreadable. It holds the unreadable folders, and the folders on another
// disk followed by kOtherDiskNote. Empty when there are none.
std::vector<std::string> foldersNotRead(const WalkResult& walked);

}  // namespace tools
