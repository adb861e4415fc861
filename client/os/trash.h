#pragma once
// The Trash step of the move-to-Trash tool, as the system the agent was built
// for does it: client/os_darwin on macOS, client/os_linux on Linux. The tool
// hands over the file the person agreed to move. It was found again from the
// home folder with no link followed. The tool gives its folder open, its name
// in that folder and its identity. Where the system allows, the step moves the
// file from that folder and looks no path up again. Safe from several threads.

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace os {

// The reasons given for a file that is not, or no longer, the one the person
// agreed to move.
inline constexpr std::string_view kTrashChanged =
    "not moved, it changed after the question: ";
inline constexpr std::string_view kTrashNotAgreed =
    "not moved, it is no longer the file that the person agreed to move";

// One file the person agreed to move. The descriptors belong to the caller
// and stay open for the whole step.
struct TrashItem {
  std::string home;  // the home folder's absolute path
  std::string abs;   // the file's absolute path, links resolved
  std::string rel;   // its home-relative path
  int homeFd = -1;   // the home folder
  // The folder holding the file, reached from homeFd with no link followed.
  int parentFd = -1;
  std::string name;  // the file's name in parentFd
  // The file agreed to: device, inode and kind (the S_IFMT bits). A freed inode
  // number may come back at once as a link of the same name.
  int64_t dev = 0;
  int64_t ino = 0;
  unsigned kind = 0;
};

// Whether `name` in `parentFd` is still the file the item names, read
// without following a link; the reason when not.
inline base::Status stillTheAgreedFile(const TrashItem& item) {
  struct stat st;
  if (::fstatat(item.parentFd, item.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) !=
      0)
    return base::Error::io(std::string(kTrashChanged) + base::errnoText(errno));
  if (static_cast<int64_t>(st.st_dev) != item.dev ||
      static_cast<int64_t>(st.st_ino) != item.ino ||
      (st.st_mode & S_IFMT) != item.kind)
    return base::Error::io(std::string(kTrashNotAgreed));
  return {};
}

// This user's Trash folders that may lie in the home folder, as paths that
// may hold links. On Linux they are the home Trash where the Trash step puts
// files ($XDG_DATA_HOME/Trash) and its default place (~/.local/share/Trash).
// On macOS it is ~/.Trash. A file in one of them is already in the Trash.
std::vector<std::string> homeTrashFolders(const std::string& home);

// Moves the item's file to the Trash; the error says why not, in words for
// the person.
base::Status trash(const base::Context& ctx, const TrashItem& item);

// Why no file at all can be moved to the Trash on this system; none when files
// can be. (macOS before version 15 has no program for it.) Asked before the
// person is, so that nobody agrees to a move that can't be made.
base::Status trashReady();

}  // namespace os
