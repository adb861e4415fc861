#pragma once
// glibc's per-thread cache of freed blocks, turned off for the agent. Each
// thread keeps up to 7 freed blocks of every small size for itself. Held by
// the link's threads, such blocks are scattered over heap pages that are
// otherwise free, and no trim can give those pages back. It costs walks on
// many threads their speed (each allocation then takes an arena's lock):
// disk_usage of a large home takes up to twice as long, still well below
// du. A cache of 2 blocks a size kept their speed but not the memory goal.
// glibc reads the setting only from the environment when a program starts. So
// the agent starts itself once more with it set, and then puts the person's own
// environment back for the programs it runs.
//
// Pure functions; safe from any thread.

#include <optional>
#include <string>

namespace platform {

// The variable glibc reads its settings from.
inline constexpr const char* kTunablesVariable = "GLIBC_TUNABLES";
// Set for the second start only: "=" and the person's own GLIBC_TUNABLES,
// or empty when they had none.
inline constexpr const char* kTunablesSavedVariable =
    "VOSTREL_CONNECT_TUNABLES";

struct TunablesStep {
  enum Kind {
    keep,     // nothing to do: the person set the cache themselves
    restart,  // set both variables and start the program again
    restore,  // the second start: put the person's value back
  };
  Kind kind = keep;
  // restart: GLIBC_TUNABLES for the second start. restore: the person's
  // value, or none when it was unset.
  std::optional<std::string> tunables;
  // restart: the value of kTunablesSavedVariable.
  std::string saved;
};

// What to do at start, from the values of GLIBC_TUNABLES and of
// kTunablesSavedVariable (null when unset).
TunablesStep tunablesStep(const char* tunables, const char* saved);

}  // namespace platform
