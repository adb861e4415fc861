#pragma once
// Test support: a virtual X server (Xvfb) on a free display of its own
// choosing, for tests of the X11 clipboard. Ended on destruction, which also
// ends the clipboard programs that served its clipboard. One thread at a
// time.

#include <sys/types.h>

#include <string>

namespace agent::testing {

inline constexpr const char* kXvfb = "/usr/bin/Xvfb";

class VirtualDisplay {
 public:
  // Starts Xvfb when it is installed; see `display()`.
  VirtualDisplay();
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // ":N" once the server is up; empty when it is missing or didn't start.
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = 0;
  std::string display_;
};

}  // namespace agent::testing
