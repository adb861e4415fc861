#pragma once
// The move-to-Trash tool, the one tool that changes anything. It moves up to 20
// files of the home folder to the Trash after the person at the computer
// agreed. Every path is examined before the question is asked. One bad path
// refuses the whole request; a file already in a Trash folder is such a path.
//
// After a yes each file is found again from the home folder with no link
// followed. It is checked to be the file the question named. Then it is handed
// with its folder's descriptor to the Trash step (os::trash; tests give their
// own). Each file that is not moved after the yes is also told to the person
// (tools.notMoved).
//
// The Desktop, Documents and Downloads folders are opened as the walk opens
// them: on a thread of their own (tools.consent), waited for only so long. On
// macOS their first open may wait for the person's answer to a privacy
// question. Safe from several threads.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "client/os/trash.h"
#include "client/tools/result.h"
#include "client/tools/tools.h"

namespace tools {

inline constexpr size_t kMaxTrashPaths = 20;

// Moves one file the person agreed to move to the Trash.
using TrashFn = std::function<base::Status(const base::Context& ctx,
                                           const os::TrashItem& item)>;

// The steps the tool takes from outside; the product uses the defaults.
struct TrashSteps {
  TrashFn trash;  // os::trash when empty
  // Why no file can be moved on this system, asked before the person is. Every
  // file then fails with that reason and nothing is asked. os::trashReady when
  // empty.
  std::function<base::Status()> ready;
  // How long each file's folder may take to open, within the call's time:
  // the Trash's 20 seconds per file.
  base::Clock::duration openLimit = std::chrono::seconds(20);
};

// The tool's result for `paths`, with the system's Trash steps.
toolResult moveToTrash(const base::Context& ctx, const Tools& tools,
                       const std::vector<std::string>& paths);
// The same with another Trash step.
toolResult moveToTrash(const base::Context& ctx, const Tools& tools,
                       const std::vector<std::string>& paths,
                       const TrashFn& trash);
toolResult moveToTrash(const base::Context& ctx, const Tools& tools,
                       const std::vector<std::string>& paths,
                       const TrashSteps& steps);

}  // namespace tools
