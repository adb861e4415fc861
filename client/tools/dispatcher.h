#pragma once
// The one entry through which every tool runs. Stateless: safe from several
// threads at once.

#include <string_view>

#include "base/context.h"
#include "client/tools/move_to_trash.h"
#include "client/tools/result.h"
#include "client/tools/tools.h"

namespace tools {

// Runs the tool `name` (matched byte for byte) with `arguments`, the JSON text
// as received (possibly empty). Always gives one text item; failures set the
// error flag.
toolResult call(const Tools& tools, const base::Context& ctx,
                std::string_view name, std::string_view arguments);

// call() with another Trash step for move_to_trash (the system's when `trash`
// is empty). So tests and fuzzing record what would be moved instead of moving
// it.
toolResult call(const Tools& tools, const base::Context& ctx,
                std::string_view name, std::string_view arguments,
                const TrashFn& trash);

}  // namespace tools
