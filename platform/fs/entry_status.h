#pragma once
// The file-system facility's status of one entry, as the walk reads it for
// each file it meets: size, device, modification time and kind, links not
// followed. Where the system reads the mount's identity with the status
// (statx on Linux), it costs no call of its own. Reads the file system
// only: safe from several threads.

#include <sys/stat.h>

#include <cstdint>

#include "base/error.h"

namespace platform {

struct EntryStatus {
  int64_t size = 0;  // the length of a regular file in bytes
  int64_t dev = 0;
  int64_t mtimeSec = 0;  // modification time since the epoch
  int64_t mtimeNsec = 0;
  bool isDir = false;
  bool isLink = false;
  // The identity of the entry's mount (mountIdOf) when asked for; 0 when
  // not asked, or where it can't be told.
  uint64_t mount = 0;
};

// The status of the entry `name` in the folder open at `dirFd`, links not
// followed, with its mount when `wantMount`. One system call on Linux,
// unless a sandbox refuses statx. The error is base::osError's, with the
// system's errnum.
base::Result<EntryStatus> entryStatus(int dirFd, const char* name,
                                      bool wantMount);

// The same, from a status read by stat or fstatat, in mount `mount`.
EntryStatus entryStatusOf(const struct stat& st, uint64_t mount = 0);

}  // namespace platform
