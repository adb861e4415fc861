#pragma once
// The user's home folder.

#include <string>

namespace paths {

// The home folder as the system reports it ($HOME, else the password database),
// with every symbolic link in it resolved. When resolving fails, the path as
// reported. Empty when the system can't tell.
std::string homeDir();

}  // namespace paths
