#pragma once
// The agent's credentials and their settings file. The connection key pairs
// the agent with this computer in the maker's app. It is shown on the start
// screen. The device secret goes only to the relay and to the settings file.
// The file's mode (0600) keeps it from other users. Plain functions; callers
// serialise access to a `config` (the app's `mu`).

#include <sys/types.h>

#include <functional>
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

// Reads the settings file. Member names match exactly first, else ignoring
// letter case. The error's kind says what the file is:
// - notFound when there is none;
// - io when one is there but can't be read. That is no permission, an I/O
//   error, or something else than a regular file. Such a file is left unopened,
//   since a named pipe would block.
// - invalid when it was read and can't be decoded.
base::Result<config> loadConfig(const std::string& path);

// Takes from the settings file, and the folder named in its path, every
// permission of group and others. A save leaves them so. A file or folder of
// another owner stays as it is.
void tightenModes(const std::string& path);

// Whether loaded credentials can be used: both carry their prefixes.
bool usable(const config& cfg);

// The file's exact bytes: four lines, one-space indent, no final line end.
std::string encodeConfig(const config& cfg);

// Writes the file whole or not at all. A new file is written beside the old one
// and synced to the disk. Then it is renamed over the old one, and the folder
// is synced. So a crash or a power loss at any instant leaves the old pair or
// the new one. A file left beside it by a crash is replaced at the next save.
// The file is left with mode 0600 and its folder with 0700, whatever they had.
// Something else than a regular file in its place (a named pipe, a folder) is
// kept, and the save fails. The error text reads "open PATH: permission
// denied", "PATH: not a regular file (a named pipe); left as it is" and the
// like.
struct SaveCalls;
base::Status saveConfig(const std::string& path, const config& cfg);
// The same through other system calls for the steps that can fail halfway.
base::Status saveConfig(const std::string& path, const config& cfg,
                        const SaveCalls& calls);

// The steps of a save that can fail with the old file still in place; tests
// put failing ones here. Each empty one is the system's own (write,
// syncToDisk, rename).
struct SaveCalls {
  std::function<ssize_t(int fd, const void* data, size_t size)> write;
  std::function<int(int fd)> sync;
  std::function<int(const char* from, const char* to)> rename;
};

}  // namespace agent
