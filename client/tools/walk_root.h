#pragma once
// Pieces of the walk (walk.cc) kept apart from its interface. They are how
// a status becomes a FileStatus, and how the root is found from the home
// folder. An entry's status is the file-system facility's
// (platform/fs/entry_status.h). Not for the tools themselves.

#include <sys/stat.h>

#include <functional>
#include <string>
#include <string_view>

#include "base/unique_fd.h"
#include "client/tools/walk.h"
#include "platform/fs/beneath.h"
#include "platform/fs/entry_status.h"

namespace tools {

FileStatus statusOf(const struct stat& st);
FileStatus statusOf(const platform::EntryStatus& st);

// The home folder's mount. A walk tests against it the files whose status it
// reads. A file bind-mounted over a name in the home folder shows the outside
// file. Folders are tested as they are opened. Where mounts can't be told apart
// (macOS) there is no test.
struct DiskTest {
  uint64_t homeMount = 0;
};

// Opens the folder at `rel` below the folder open at `baseFd` as
// openFolderBeneath does.
using FolderOpener =
    std::function<platform::FdResult(int baseFd, std::string_view rel)>;

// Whether the entry `name` in the folder open at `dirFd` lies on the home
// folder's disk and in its mount. An empty name means that folder. `st` is its
// status, read without following links. The disk is device `homeDev`, the mount
// `homeMount` (os::mountOf; 0 when unknown). Always true with homeDev 0, which
// turns the tests off.
bool onHomeDisk(int64_t homeDev, uint64_t homeMount, const struct stat& st,
                int dirFd, const char* name);

// The walk's root, reached from the home folder without following a link in any
// component. Its path was checked before the walk. A folder on it swapped for a
// link since then must not lead the walk elsewhere. The home folder's own path
// was resolved at start. With the device test on, each folder on the way and
// the root are tested. They are tested as the walk tests the folders it meets.
// Each is tested before it is opened and again once it is open. Where the
// system can't tell mounts apart, or with Tools::deviceFirstOpen, folders are
// tested before they are opened. There the mount points below the home folder
// are first taken from the system's list. A root that is one, or is reached
// through one, is not looked at.
struct RootLookup {
  base::UniqueFd home;
  base::UniqueFd
      parent;        // the folder holding the root; none for the home itself
  std::string name;  // the root's name in `parent`
  struct stat st {};
  bool examined = false;  // st holds the root's status, links not followed
  // The root or a folder on the way to it is elsewhere. It lies on another disk
  // than the home folder, or in another mount of its disk.
  bool otherDisk = false;
  uint64_t homeMount = 0;  // the home folder's mount; 0 when not tested
  // Tools::mountPoints where folders are tested before they are opened;
  // empty otherwise.
  os::MountPoints mountPoints;

  int dirFd() const { return parent ? parent.get() : home.get(); }
  const char* lookup() const { return parent ? name.c_str() : "."; }
  // The root as the visitor sees it, named `name` (lower-cased: `lowerName`).
  // Valid while this lookup and both names live.
  Entry entry(std::string_view name, std::string_view lowerName) const;
  // Opens the root as a folder with `open` (the home folder's descriptor is
  // handed on).
  base::UniqueFd openFolder(const FolderOpener& open);
};

// `rel` is the root's home-relative path. `open` opens the folders on the way
// below the home folder. The home folder and its device (0: no tests) come from
// `tools`.
RootLookup lookUpRoot(const Tools& tools, const std::string& rel,
                      const FolderOpener& open);

}  // namespace tools
