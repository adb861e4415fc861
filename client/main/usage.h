#pragma once
// What `--help` and `--version` print. Both are answered before anything else
// happens. Asking how the program works must not open a remote-access session.
// Nor may it create a settings folder, a log or credentials.

#include <string>
#include <string_view>

namespace agent {

// The informational arguments, matched exactly like the modes.
enum class InfoRequest { none, help, version };
InfoRequest infoRequest(int argc, const char* const* argv);

// "Vostrel Connect 0.1.0\n".
std::string versionText();

// The usage text: the modes, the console commands, the environment variable
// and where the settings and the log live. `relayURL` is the built-in relay
// address; `settingsDir` the settings folder (shown with control characters
// escaped, since it comes from the environment).
std::string usageText(std::string_view relayURL, std::string_view settingsDir);

}  // namespace agent
