#pragma once
// The bounded home walk on several threads, for visitors that need every
// entry but not the order in which they come (disk usage). Every rule of
// walk() holds on every thread: protected places, links, other devices, the
// deadline and the context, unreadable folders, and the same limit on depth.
//
// The calling thread and up to visitors.size() - 1 threads of the walk's own
// take folders from one shared stack. Each thread holds one folder open at a
// time (two while it opens a path longer than the system looks up at once, a
// piece at a time, or looks into a folder it could not open), opened from
// the home folder without following a link in any component or crossing
// into another mount, so all of them together hold at most
// 2 * kMaxWalkThreads + 1 descriptors however deep the tree is. Entries
// within a folder come in the order the system lists them; folders in no
// set order.
//
// Each visitor is called from one thread only. The list of unreadable
// folders is the one walk() gives for the same tree: the first
// kMaxUnreadable in walk order (depth first, names in byte order).

#include <optional>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "client/tools/walk.h"

namespace tools {

inline constexpr int kMaxWalkThreads = 8;

// How many threads a walk uses on a computer with `cores` logical
// processors.
int walkThreads(int cores);

// Walks `root` as walk() does, with one visitor per thread (at least two).
// Gives nothing, before visiting anything, when not even one more thread
// could be started; the caller then walks alone.
std::optional<WalkResult> walkParallel(const base::Context& ctx,
                                       const Tools& tools,
                                       std::string_view root,
                                       base::Clock::duration limit,
                                       std::vector<Visitor>& visitors);

// Whether the home-relative path `a` comes before `b` in walk order: a
// folder before its contents, the entries of a folder in byte order of
// their names.
bool walkOrderLess(std::string_view a, std::string_view b);

}  // namespace tools
