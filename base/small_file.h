#pragma once
// Reading a small file whole, bounded. For the files this program reads at
// once: settings under /etc, /proc and /sys, the mount table, os-release. Pure
// functions of the file system; safe from several threads.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// The settings and status files read whole are a few KB. 1 MiB bounds what
// a damaged or hostile file can cost, far above any of them.
inline constexpr size_t kSmallFileLimit = 1 << 20;

// A mount table (/proc/self/mountinfo) has a line of about 150 bytes per
// mount. 4 MiB holds some 27,000, far more than a desktop mounts. It bounds
// a table that grows while it is read.
inline constexpr size_t kMountTableLimit = 4 << 20;

// The whole of the regular file at `path`, at most `limit` bytes. Its size
// is not trusted: files in /proc and /sys report 0 or 4096, so it reads to
// the end. Never waits on a FIFO. Errors: osError of the open or read;
// invalid when it isn't a regular file or is longer than `limit`.
Result<std::string> readSmallFile(const std::string& path,
                                  size_t limit = kSmallFileLimit);

// The rest of the open file `fd`, at most `limit` bytes, for a caller that
// opens and checks the file itself. `what` begins each error's message.
// Errors: osError(what) of the read; invalid when longer than `limit`.
Result<std::string> readOpenFile(int fd, std::string_view what,
                                 size_t limit = kSmallFileLimit);

// The mount table at `path`, within kMountTableLimit.
inline Result<std::string> readMountTable(const std::string& path) {
  return readSmallFile(path, kMountTableLimit);
}

}  // namespace base
