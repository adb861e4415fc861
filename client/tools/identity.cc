#include "client/tools/identity.h"

#include <limits.h>
#include <unistd.h>

namespace tools {

std::string computerName(std::string raw) {
  if (raw.empty()) return "computer";
  constexpr std::string_view kLocal = ".local";
  if (raw.size() >= kLocal.size() && raw.ends_with(kLocal))
    raw.resize(raw.size() - kLocal.size());
  return raw;
}

std::string hostname() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return computerName("");
  return computerName(buf);
}

}  // namespace tools
