#pragma once
// The Trash on Linux, in the freedesktop.org Trash layout. So the desktop's
// file manager and other Trash programs list the files and put them back. A
// file on the home Trash's disk goes to $XDG_DATA_HOME/Trash (by default
// ~/.local/share/Trash). A file on another disk mounted at or below the home
// folder goes to that disk's own Trash: $topdir/.Trash/$uid or
// $topdir/.Trash-$uid. $topdir is where the mount table says that file system
// is mounted.
//
// Some files have no Trash that can be used. Their file system is mounted above
// the home folder, or is a btrfs subvolume that is not mounted. Or the Trash
// folder is a link, another user's, or on another device. Such a file is not
// moved, and the reason says why. Nothing is ever copied between disks.
//
// One file's move, in this order. Its Trash folder is found, and made when
// missing. One the move made but can't use (on another disk than the file, say)
// is removed again when empty. The file's name is reserved by creating
// info/NAME.trashinfo exclusively (NAME.2, NAME.3, ... on a clash). The info
// file gets the original path and the deletion time, and is synced. The file is
// checked once more to be the one agreed to. Then it is renamed from its
// folder's descriptor into files/NAME. If a step up to here fails, the info
// file is removed. What landed in files/NAME is then checked to be that file.
// When it is not, it is renamed back where it came from, never replacing
// anything, and its info file is removed. When it can't be put back or can't be
// checked, it stays in the Trash with its info file. The reason says so. It
// can't be put back when a new entry has taken its name. Nor can it when its
// disk has no rename that refuses to replace. So nothing is ever in the Trash
// without its info file.
//
// A move cut short between the info file and the rename leaves an info file
// that names no file. (The agent was killed, or the power went.) Trash programs
// skip it, and a later move into that Trash folder removes it. Once its own
// file is moved, a move looks through the folder, at most once a minute per
// process. It removes this user's info files of no file that are a minute older
// than its own. The age is by the disk's clock, which on a network disk is the
// server's. No move still under way is that old. A name a move of this process
// holds is never removed.
//
// Safe from several threads: moves at the same time reserve different names.

#include <sys/types.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "client/os/trash.h"

namespace os {

// Where this user's Trash folders are.
struct TrashPlaces {
  // The folder that holds the home Trash ("Trash" in it). It is a setting of
  // the user's, so links on its path are followed; below it none is.
  std::string dataHome;
  // Names the Trash folders on other disks.
  uid_t uid = 0;
  // How much older than the move's own info file one naming no file must be
  // before the move removes it. It is also how often a Trash folder is looked
  // through for them.
  std::chrono::seconds staleInfoAge{60};
  // The mount table read to find a disk's top folder; a test seam.
  std::string mountInfo = "/proc/self/mountinfo";
  // Test seams: run just before the file is renamed into the Trash, and just
  // after. There another process may change its folder.
  std::function<void()> beforeRename, afterRename;
  // Test seam: renames as renameat2 does (-1 with errno set on failure);
  // the system's own when unset.
  std::function<int(int fromDir, const char* from, int toDir, const char* to,
                    unsigned flags)>
      rename;
  // Test seam: links as linkat does with no flags; the system's own when
  // unset.
  std::function<int(int fromDir, const char* from, int toDir, const char* to)>
      link;
};

// The places from the environment: $XDG_DATA_HOME when it is an absolute
// path, else `home`/.local/share; the real user id.
TrashPlaces trashPlaces(const std::string& home);

// Moves the item's file into the Trash of its own disk. The error says why not,
// in words for the person ("not moved: ...").
base::Status trashFile(const base::Context& ctx, const TrashItem& item,
                       const TrashPlaces& places);

// Where the Trash of a file's disk is: the top folder of the file system the
// file lies on. That is where the file system is mounted, as `mountinfo` (a
// /proc/self/mountinfo text) says. It is not where the device number changes: a
// btrfs subvolume has a number of its own without being mounted. The result
// counts path segments below `home` (absolute, links resolved). It counts them
// to the deepest mount point on the way from `home` down to `folder`. `folder`
// is home-relative; "" is the home folder. None when the file system is mounted
// above the home folder, where the agent makes no Trash.
std::optional<size_t> topFolderDepth(std::string_view mountinfo,
                                     std::string_view home,
                                     std::string_view folder);

// `path` as the info file's Path= holds it: every byte except the letters,
// digits, "-", "_", ".", "~" and "/" written as %XX.
std::string encodeTrashPath(std::string_view path);

// The whole info file for the original path `path` (absolute, or relative to
// the disk's top folder) deleted at `when`, in local time.
std::string trashInfo(std::string_view path, std::time_t when);

}  // namespace os
