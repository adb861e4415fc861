/*
 * Chooses between going on, restarting with the cache off and restoring the earlier value, from
 * the two variables' values alone. The `saved` text built for a restart is what the next start's
 * call decodes.
 */
#include "platform/startup/malloc_tunables.h"

#include <string_view>

namespace platform {
namespace {

constexpr std::string_view kCacheName = "glibc.malloc.tcache_count";
constexpr std::string_view kCacheOff = "glibc.malloc.tcache_count=0";

// True when the colon-separated list names the cache's setting.
bool setsCache(std::string_view list) {
  while (!list.empty()) {
    size_t end = list.find(':');
    std::string_view item = list.substr(0, end);
    if (item.substr(0, item.find('=')) == kCacheName) return true;
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

TunablesStep tunablesStep(const char* tunables, const char* saved) {
  TunablesStep step;
  // Checked first: on the second start the list already names the cache, so the test below would
  // answer keep.
  if (saved != nullptr) {
    step.kind = TunablesStep::restore;
    if (saved[0] == '=') step.tunables = std::string(saved + 1);
    return step;
  }
  std::string_view mine = tunables ? tunables : "";
  if (setsCache(mine)) return step;
  step.kind = TunablesStep::restart;
  step.tunables = mine.empty()
                      ? std::string(kCacheOff)
                      : std::string(mine) + ":" + std::string(kCacheOff);
  // The leading "=" keeps set but empty ("=") apart from unset ("").
  step.saved = tunables ? "=" + std::string(mine) : "";
  return step;
}

}  // namespace platform
