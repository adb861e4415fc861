/*
 * Runs `tunablesStep` over a table of environment values and compares all three fields of its
 * answer. Rows with a null `saved` are first starts. The others are second starts whose inputs
 * equal what the first three restart rows expect as output, so together they cover the round trip.
 */
#include "platform/startup/malloc_tunables.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(TunablesStep, FirstStartTurnsTheCacheOffSecondPutsTheValueBack) {
  using K = TunablesStep;
  const std::optional<std::string> none;
  const struct {
    const char* what;
    const char* tunables;
    const char* saved;
    TunablesStep::Kind kind;
    // For restore, `none` means the variable was unset, "" that it was set but empty.
    std::optional<std::string> want;
    // Expected `step.saved`: empty for keep and restore, and for a restart when the variable was
    // unset.
    std::string saved2;
  } cases[] = {
      {"no settings", nullptr, nullptr, K::restart,
       "glibc.malloc.tcache_count=0", ""},
      {"set but empty", "", nullptr, K::restart, "glibc.malloc.tcache_count=0",
       "="},
      {"other settings kept before ours", "glibc.malloc.arena_max=1", nullptr,
       K::restart, "glibc.malloc.arena_max=1:glibc.malloc.tcache_count=0",
       "=glibc.malloc.arena_max=1"},
      {"a name that only begins like it", "glibc.malloc.tcache_count_x=1",
       nullptr, K::restart,
       "glibc.malloc.tcache_count_x=1:glibc.malloc.tcache_count=0",
       "=glibc.malloc.tcache_count_x=1"},
      {"the person's own cache size", "glibc.malloc.tcache_count=3", nullptr,
       K::keep, none, ""},
      {"theirs after another", "a.b=1:glibc.malloc.tcache_count=7", nullptr,
       K::keep, none, ""},
      {"second start, none before", "glibc.malloc.tcache_count=0", "",
       K::restore, none, ""},
      {"second start, empty before", "glibc.malloc.tcache_count=0", "=",
       K::restore, "", ""},
      {"second start, a value before",
       "glibc.malloc.arena_max=1:glibc.malloc.tcache_count=0",
       "=glibc.malloc.arena_max=1", K::restore, "glibc.malloc.arena_max=1", ""},
  };
  for (const auto& c : cases) {
    TunablesStep step = tunablesStep(c.tunables, c.saved);
    // EXPECT_EQ lets the loop go on after a mismatch, so `what` tells which row failed.
    EXPECT_EQ(step.kind, c.kind) << c.what;
    EXPECT_EQ(step.tunables, c.want) << c.what;
    EXPECT_EQ(step.saved, c.saved2) << c.what;
  }
}

}  // namespace
}  // namespace platform
