#pragma once
// The device test of the home walk. It tells whether an entry lies on another
// device (a mounted disk) than the home folder, or in another mount of the same
// disk. `homeDev` is read once at start. Everything here is pure or reads the
// file system only, and is safe from several threads.

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace os {

// The device number of the home folder, its links followed. 0 when its status
// can't be read, which turns the device test off.
int64_t homeDev(const std::string& home);

// Whether an entry whose status reports device `dev` lies on another device
// than the home folder (device `homeDevice`; never with 0).
bool isOtherDevice(int64_t homeDevice, int64_t dev);

// The same for the entry at `path`, read without following links. An entry
// whose status can't be read counts as another device.
bool isOtherMount(int64_t homeDevice, const std::string& path);

// The identity of the mount that holds the entry `name` in the folder open at
// `dirFd`, links not followed. An empty name means that folder itself. 0 where
// it can't be told (platform::mountIdOf, which says when).
uint64_t mountOf(int dirFd, const char* name);

// Whether an entry in mount `mount` lies in another mount than the home folder
// (mount `homeMount`). Never when either is unknown (0).
bool isOtherMountId(uint64_t homeMount, uint64_t mount);

// Paths relative to the home folder, looked up by a string_view.
using MountPoints = std::set<std::string, std::less<>>;

// The mount points below the home folder `home` (absolute, links resolved),
// relative to it. They come from the system's list of mounts, without asking
// any mounted file system (platform::mountPoints says why). The home folder
// itself is never listed. Empty when the list can't be read.
MountPoints mountPointsBelow(const std::string& home);

// The path of the mount point `mountOn` relative to `home`, when it lies below
// it; empty otherwise. `mountOn` is absolute, as the system's list names it.
// macOS names the mounts of the Data volume by their place on it:
// /System/Volumes/Data/Users/NAME/... The home folder is /Users/NAME, the same
// folder through a firmlink. So a home under /Users is matched in that form
// too.
std::string mountBelow(std::string_view home, std::string_view mountOn);

}  // namespace os
