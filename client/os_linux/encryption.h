#pragma once
// The disk encryption probe of the security status. It finds dm-crypt under the
// home folder's file system (from sysfs), fscrypt (from statx) or an eCryptfs
// mount. Reads files only; safe from several threads.

#include <optional>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "client/os_linux/status_linux.h"
#include "platform/stats/proc_parse.h"

namespace os {

// The mount that holds the absolute `path`, of the mounts of a mountinfo
// text. It is the one with the longest mount point that is `path` or one of
// its parent folders. Of equal mount points the later one wins: it covers
// the earlier.
std::optional<platform::proc::Mount> mountHolding(
    const std::vector<platform::proc::Mount>& mounts, std::string_view path);

// Sets disk_encryption in `doc`; leaves it out when the home folder's
// mount can't be found.
void setDiskEncryption(json::Map& doc, const StatusSources& sources);

}  // namespace os
