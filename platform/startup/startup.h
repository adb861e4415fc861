#pragma once
// Process-wide settings the agent makes once, at the very start of `main`,
// before it starts any thread or opens anything. Each is best effort. A setting
// the system refuses leaves the process as it was, and the agent runs on. The
// settings only spare the person long waits and failures later.

namespace platform {

// On every system: raises the soft limit of open descriptors toward the hard
// limit. A walk holds up to 65 folders open, beside the relay link, the
// commands' pipes and the log. On macOS also: a cloud-only ("dataless") file
// or folder fails to open instead of being fetched from the cloud. A fetch
// could mean a download or a long wait inside a walk. The walk then lists it
// as unreadable. On Linux first of all: glibc's per-thread cache of freed
// blocks is turned off, which takes a second start of the program with
// `argv` (platform/startup/malloc_tunables.h).
void prepareProcess(char** argv);

}  // namespace platform
