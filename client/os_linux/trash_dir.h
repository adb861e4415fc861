#pragma once
// What the Linux Trash's parts share. That is a Trash folder opened for one
// file, the reasons a file is not moved, and the steps one part gives another.
// trash_place.cc finds a file's Trash folder. trash.cc moves the file into it.
// trash_sweep.cc clears what moves cut short left there. trash_info.cc writes
// the info file's text. A TrashDir is used by one move at a time. The rest is
// safe from several threads.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <tuple>

#include "base/error.h"
#include "base/unique_fd.h"
#include "client/os_linux/trash.h"

namespace os {

// An info file is named for its file in files/, with this suffix.
inline constexpr std::string_view kInfoSuffix = ".trashinfo";

// The reason a file is not moved: "not moved: " and `why`.
inline base::Error notMoved(const std::string& why) {
  return base::Error::io("not moved: " + why);
}

// Why something could not be done in the Trash folder `shown`, from the
// system's errno value `err`.
base::Error trashFolderError(const std::string& shown, int err);

// A Trash folder ready for one file.
struct TrashDir {
  base::UniqueFd files;
  base::UniqueFd info;
  dev_t infoDev = 0;  // the info folder's identity
  ino_t infoIno = 0;
  std::string shown;  // "the Trash folder PATH", for messages
  // What Path= says. In the home Trash it is the absolute path. In a disk's
  // Trash it is the path relative to the disk's top folder.
  std::string originalPath;
};

// The Trash folder for the item's file (trash_place.cc). It is the home Trash
// when that lies on the file's disk, else that disk's own.
base::Result<TrashDir> trashFor(const TrashItem& item,
                                const TrashPlaces& places);

// An info file name held by a move of this process, from before the file is
// made until the move ends. So no sweep removes it meanwhile (trash_sweep.cc).
class HeldName {
 public:
  HeldName(const TrashDir& dir, const std::string& info);
  ~HeldName();
  HeldName(const HeldName&) = delete;
  HeldName& operator=(const HeldName&) = delete;
  // False when another move of this process holds it.
  bool held() const { return held_; }

 private:
  std::tuple<dev_t, ino_t, std::string> key_;
  bool held_ = false;
};

// Removes the info files that a move cut short left in `dir` (trash_sweep.cc).
// It runs once a move has written its own info file `own` there.
void clearStaleInfo(const TrashDir& dir, uid_t uid, std::chrono::seconds age,
                    const std::string& own);

}  // namespace os
