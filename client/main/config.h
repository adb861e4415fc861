#pragma once
// The agent's credentials and their settings file. The connection key pairs
// the agent with this computer in the maker's app and is shown on the start
// screen; the device secret goes only to the relay and to the settings file,
// whose mode (0600) keeps it from other users. Plain functions; callers
// serialise access to a `config` (the app's `mu`).

#include <string>

#include "base/error.h"

namespace agent {

struct config {
  std::string Key;
  std::string DeviceSecret;
};

inline constexpr const char* kKeyPrefix = "vk_";
inline constexpr const char* kSecretPrefix = "vs_";

// A fresh credential: `prefix` and 32 secure random bytes in unpadded
// URL-safe Base64 (46 characters in all). Ends the process with a report on
// standard error when the random source fails.
std::string newSecret(const std::string& prefix);

// Reads the settings file. Fails when it can't be read or decoded, and
// without opening it when it is not a regular file (a named pipe would
// block); member names match exactly first, else ignoring letter case.
base::Result<config> loadConfig(const std::string& path);

// Whether loaded credentials can be used: both carry their prefixes.
bool usable(const config& cfg);

// The file's exact bytes: four lines, one-space indent, no final line end.
std::string encodeConfig(const config& cfg);

// Writes the file whole or not at all: a new file beside the old one, synced
// to the disk, then a rename over it and a sync of the folder, so that a crash
// or a power loss at any instant leaves the old pair or the new one. A file
// left beside it by a crash is replaced at the next save. The file is left
// with mode 0600 and its folder with 0700, whatever they had. Something else
// than a regular file in its place (a named pipe, a folder) is kept, and the
// save fails. The error text reads "open PATH: permission denied",
// "PATH: not a regular file (a named pipe); left as it is" and the like.
base::Status saveConfig(const std::string& path, const config& cfg);

}  // namespace agent
