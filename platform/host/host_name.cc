#include "platform/host/host_name.h"

#include <unistd.h>

namespace platform {

std::string computerName(std::string raw) {
  if (raw.empty()) return "computer";
  constexpr std::string_view kLocal = ".local";
  if (raw.size() >= kLocal.size() && raw.ends_with(kLocal))
    raw.resize(raw.size() - kLocal.size());
  return raw;
}

std::string hostname() {
  // Host names are at most 255 bytes (POSIX). Linux allows 64 and macOS 255
  // (MAXHOSTNAMELEN is 256). The limit macro of Linux is not on macOS.
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return computerName("");
  return computerName(buf);
}

}  // namespace platform
