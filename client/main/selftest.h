#pragma once
// The self-test's pieces that can be checked on their own. Pure functions,
// safe from several threads.

#include <string>

#include "client/tools/result.h"

namespace agent {

// The text the self-test logs for one tool's result. A document is written as
// the JSON writer made it, over its own lines. The writer escapes every string
// in it, so none of its lines can pass for a log line. Only other control
// characters and bytes that are not UTF-8 are escaped. The writer never makes
// those, but a cut text can end in one. An error text is outside text and stays
// on one line, every control character escaped.
std::string selftestLogText(const tools::toolResult& result);

}  // namespace agent
