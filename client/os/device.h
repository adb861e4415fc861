#pragma once
// The device test of the home walk: whether an entry lies on another device
// (a mounted disk) than the home folder. `homeDev` is read once at start;
// everything here is pure or reads the file system only, and is safe from
// several threads.

#include <cstdint>
#include <string>

namespace osprobe {

// The device number of the home folder, its links followed; 0 when its
// status can't be read, which turns the device test off.
int64_t homeDev(const std::string& home);

// Whether an entry whose status reports device `dev` lies on another device
// than the home folder (device `homeDevice`; never with 0).
bool isOtherDevice(int64_t homeDevice, int64_t dev);

// The same for the entry at `path`, read without following links; an entry
// whose status can't be read counts as another device.
bool isOtherMount(int64_t homeDevice, const std::string& path);

}  // namespace osprobe
