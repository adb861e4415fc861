#include <cstdlib>
#include <string>

#include "client/main/settings.h"

namespace agent {

std::string configBase() {
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::string(home) + "/Library/Application Support";
  return ".";
}

}  // namespace agent
