#pragma once
// Where the agent keeps its settings file and log.

#include <string>

namespace agent {

inline constexpr const char* kSettingsFolderName = "VostrelConnect";
inline constexpr const char* kLogFileName = "connect.log";
inline constexpr const char* kConfigFileName = "config.json";

// The per-user configuration folder, or "." when the system can't tell.
// On macOS: $HOME/Library/Application Support. Elsewhere: $XDG_CONFIG_HOME
// when it is set and absolute, else $HOME/.config.
std::string configBase();

// configBase() joined with the folder name, cleaned ("VostrelConnect" for ".").
std::string settingsDir();

// Creates the folder and its missing parents with mode 0700; failures are
// left for the later steps to meet.
void makeSettingsDir(const std::string& dir);

// Puts what was written to `fd` on the disk itself, past the drive's cache
// where the system can. Returns 0, or -1 with errno set, as fsync.
int syncToDisk(int fd);

// fsync, tried again while a signal cuts it short.
int fsyncUninterrupted(int fd);

}  // namespace agent
