#pragma once
// Pieces that the single walk (walk.cc) and the parallel one
// (parallel_walk.cc) share: how a status becomes a FileStatus and how the
// root is found from the home folder. Not for the tools themselves.

#include <sys/stat.h>

#include <functional>
#include <string>
#include <string_view>

#include "client/tools/unique_fd.h"
#include "client/tools/walk.h"

namespace tools {

FileStatus statusOf(const struct stat& st);

// Opens the folder at `rel` below the folder open at `baseFd` as
// openFolderBeneath does; -1 with errno set on failure.
using FolderOpener = std::function<int(int baseFd, std::string_view rel)>;

// The walk's root, reached from the home folder without following a link in
// any component: its path was checked before the walk, and a folder on it
// swapped for a link since then must not lead the walk elsewhere. The home
// folder's own path was resolved at start.
struct RootLookup {
  UniqueFd home;
  UniqueFd parent;   // the folder holding the root; none for the home itself
  std::string name;  // the root's name in `parent`
  struct stat st {};
  bool examined = false;  // st holds the root's status, links not followed

  int dirFd() const { return parent ? parent.get() : home.get(); }
  const char* lookup() const { return parent ? name.c_str() : "."; }
  // The root as the visitor sees it, named `name` (lower-cased:
  // `lowerName`); valid while this lookup and both names live.
  Entry entry(std::string_view name, std::string_view lowerName) const;
  // Opens the root as a folder with `open` (the home folder's descriptor is
  // handed on).
  UniqueFd openFolder(const FolderOpener& open);
};

// `rel` is the root's home-relative path; `open` opens the folders on the
// way below the home folder.
RootLookup lookUpRoot(const std::string& home, const std::string& rel,
                      const FolderOpener& open);

}  // namespace tools
