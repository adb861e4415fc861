#pragma once
// Who this agent is: the program's version and the computer's name, as the
// start screen, the hello frame and the tool documents show them.

#include <string>

namespace tools {

inline constexpr const char* kAppVersion = "0.1.0";

// The host name with one trailing ".local" removed; "computer" when it can't
// be read. Read anew at every call: the name may change while the agent runs.
std::string hostname();

// The host name rule on a given raw name (empty means unreadable).
std::string computerName(std::string raw);

}  // namespace tools
