#pragma once
// The system_info tool, and the parts of it that tests reach directly. Those
// are the document with the sampler's timing as a parameter, and the uptime
// text. Safe from several threads.

#include <cstdint>
#include <string>

#include "base/context.h"
#include "base/json.h"
#include "client/tools/result.h"
#include "client/tools/tools.h"
#include "client/tools/top_processes.h"

namespace tools {

// The rows the document keeps in each top processes list.
inline constexpr size_t kTopRows = 8;

// The tool's result: the system_info document, within the call's time.
toolResult systemInfo(const base::Context& ctx, const Tools& tools);

// The system_info document. Every provider reading that fails only leaves
// its keys out; with no provider at all, every reading counts as failed.
json::Value systemInfoDocument(const base::Context& ctx, const Tools& tools,
                               const SampleTiming& timing);

// Whole hours, minutes and seconds without leading zeros: "25h1m1s",
// "1h0m0s", "1m0s", "59s", "0s".
std::string uptimeText(uint64_t seconds);

}  // namespace tools
