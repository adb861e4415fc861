/*
 * Looks the home path up afresh on each call, then resolves it on disk, caching nothing.
 */
#include "client/paths/home.h"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

namespace paths {
namespace {

std::string reportedHome() {
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return h;
  // Holds the text `pw_dir` points to until the return copies it.
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  // A user without an entry gives 0 and a null `found`.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr)
    return found->pw_dir;
  return "";
}

}  // namespace

std::string homeDir() {
  std::string home = reportedHome();
  if (home.empty()) return home;
  // realpath may write up to PATH_MAX bytes here.
  char resolved[PATH_MAX];
  if (::realpath(home.c_str(), resolved) == nullptr) return home;
  return resolved;
}

}  // namespace paths
