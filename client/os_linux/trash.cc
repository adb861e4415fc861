// The move of one file into its Trash folder. Its name is reserved by the info
// file, it is renamed from its folder's descriptor, and what landed there is
// checked.

#include "client/os_linux/trash.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <utility>

#include "base/unique_fd.h"
#include "client/os_linux/trash_dir.h"

namespace os {
namespace {

using base::UniqueFd;

// Names on the usual file systems have at most 255 bytes. An info file's name
// is NAME, a clash number of up to five bytes (".1000") and the suffix.
constexpr size_t kMaxNameBytes = 255 - kInfoSuffix.size() - 5;
// A thousand files of one name in a Trash folder is far more than a person
// makes. Beyond that the folder is broken or filled on purpose. Each try costs
// an info file's creation. Its number fits the five bytes above.
constexpr int kMaxTries = 1000;

// The file's name, cut to leave room for a clash number and the info
// file's suffix, never inside a UTF-8 character.
std::string fittedName(const std::string& name) {
  if (name.size() <= kMaxNameBytes) return name;
  size_t n = kMaxNameBytes;
  while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  return name.substr(0, n);
}

// Fills the reserved info file and makes it and its name durable before the
// file moves.
base::Status writeInfo(UniqueFd fd, const TrashDir& dir) {
  const std::string text = trashInfo(dir.originalPath, std::time(nullptr));
  for (std::string_view left = text; !left.empty();) {
    const ssize_t n = ::write(fd.get(), left.data(), left.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return trashFolderError(dir.shown, errno);
    left.remove_prefix(static_cast<size_t>(n));
  }
  if (::fsync(fd.get()) != 0) return trashFolderError(dir.shown, errno);
  // Closed here, not by UniqueFd: a network disk may report a failed write
  // only at the close.
  if (::close(fd.release()) != 0 && errno != EINTR)
    return trashFolderError(dir.shown, errno);
  if (::fsync(dir.info.get()) != 0) return trashFolderError(dir.shown, errno);
  return {};
}

int link(const TrashPlaces& places, int fromDir, const char* from, int toDir,
         const char* to) {
  return places.link ? places.link(fromDir, from, toDir, to)
                     : ::linkat(fromDir, from, toDir, to, 0);
}

// How a rename goes on where the file system refuses the no-replace rename.
enum class Fallback {
  // Renamed once the new name is seen free: only into files/NAME, reserved
  // by its info file, which no Trash program takes.
  checkFirst,
  // A hard link, which never replaces, then the old name removed; else not
  // renamed. For the way back out of the Trash, where a new entry of the old
  // name may appear at any moment.
  linkOnly,
};

// How a rename that never replaces ended, when the system did not fail it.
enum class Renamed {
  done,
  nameTaken,     // the new name is there already
  otherDisk,     // the new name is on another disk
  noSafeRename,  // no rename there can refuse to replace
};

// Renames `from` in `fromDir` to `to` in `toDir`, never replacing what is
// there. A failure is the system's reason for `what`, the step named for the
// person.
//
// Some file systems (NFS, CIFS, exFAT through FUSE) refuse the no-replace
// rename with EINVAL. Into the Trash, the entry is renamed once `to` is seen
// free: files/NAME is reserved by its info file. A link is not used there. The
// old name would then be removed by name in the person's folder. Its entry may
// have been swapped between the two steps. Out of the Trash, a file that is not
// a folder gets its old name back by a hard link. Then it loses the Trash name.
// With no hard links there, or for a folder, nothing is renamed. A plain rename
// would replace what took the name in the gap after the check.
base::Result<Renamed> renameNoReplace(const TrashPlaces& places, int fromDir,
                                      const std::string& from, int toDir,
                                      const std::string& to, Fallback fallback,
                                      bool isFolder, const std::string& what) {
  auto rename = [&places](int a, const char* b, int c, const char* d,
                          unsigned flags) {
    return places.rename ? places.rename(a, b, c, d, flags)
                         : ::renameat2(a, b, c, d, flags);
  };
  auto failed = [&what](int err) -> base::Result<Renamed> {
    switch (err) {
      case EEXIST:
      case ENOTEMPTY: return Renamed::nameTaken;
      case EXDEV: return Renamed::otherDisk;
      default: return base::osError(what, err);
    }
  };
  if (rename(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0)
    return Renamed::done;
  if (errno != EINVAL && errno != ENOSYS) return failed(errno);
  if (fallback == Fallback::linkOnly) {
    if (isFolder) return Renamed::noSafeRename;
    if (link(places, fromDir, from.c_str(), toDir, to.c_str()) != 0)
      // No hard links there, or none allowed.
      return errno == EEXIST ? Renamed::nameTaken : Renamed::noSafeRename;
    // Should the Trash name stay, the entry has both, and nothing is lost.
    if (::unlinkat(fromDir, from.c_str(), 0) != 0) return failed(errno);
    return Renamed::done;
  }
  struct stat st;
  if (::fstatat(toDir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    return Renamed::nameTaken;
  if (rename(fromDir, from.c_str(), toDir, to.c_str(), 0) != 0)
    return failed(errno);
  return Renamed::done;
}

// The info file a move made exclusively to reserve its name. It is given
// back (removed) when the move ends without its file in the Trash, unless
// kept.
class ReservedInfo {
 public:
  ReservedInfo(int infoDir, std::string name)
      : infoDir_(infoDir), name_(std::move(name)) {}
  ~ReservedInfo() { giveBack(); }
  ReservedInfo(const ReservedInfo&) = delete;
  ReservedInfo& operator=(const ReservedInfo&) = delete;

  void keep() { done_ = true; }
  void giveBack() {
    if (!std::exchange(done_, true)) ::unlinkat(infoDir_, name_.c_str(), 0);
  }

 private:
  int infoDir_;
  std::string name_;
  bool done_ = false;
};

// The check before the rename and the rename are two steps. A process of this
// user may swap the entries of the file's folder between them. So what the
// rename moved is checked once more where it landed. That is files/`name` in a
// Trash folder reached with no link followed. The name is reserved by the info
// file, so only what the rename moved can hold it. Only the agreed file stays
// there. Anything else goes back where it came from by a rename that never
// replaces, and its info file is removed. A new entry may have taken the old
// name meanwhile, or no rename there can refuse to replace. Then it stays in
// the Trash with its info file. So nothing is lost, overwritten or left without
// a way back.
//
// Not the other way, swapping the file with a placeholder (an exchanging
// rename) and checking before the placeholder is removed. That removal is by
// name in the person's folder: the same race once more. It could delete what
// the other process put there. And not every file system can exchange.
base::Status keepOnlyTheAgreedFile(const TrashItem& item, const TrashDir& dir,
                                   const TrashPlaces& places,
                                   const std::string& name,
                                   ReservedInfo& reserved) {
  struct stat st;
  if (::fstatat(dir.files.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    reserved.keep();
    return base::Error::io("what was moved into " + dir.shown + " as files/" +
                           name + " can't be checked (" +
                           base::errnoText(errno) +
                           "); it is left there with its info file");
  }
  if (static_cast<int64_t>(st.st_dev) == item.dev &&
      static_cast<int64_t>(st.st_ino) == item.ino &&
      (st.st_mode & S_IFMT) == item.kind) {
    reserved.keep();
    return {};
  }
  const auto back =
      renameNoReplace(places, dir.files.get(), name, item.parentFd, item.name,
                      Fallback::linkOnly, S_ISDIR(st.st_mode),
                      "renaming files/" + name + " back to " + item.rel);
  if (back.ok() && back.value() == Renamed::done) {
    reserved.giveBack();
    return base::Error::io(std::string(kTrashNotAgreed));
  }
  reserved.keep();
  std::string why;
  if (!back.ok())
    why = back.error().message;
  else if (back.value() == Renamed::nameTaken)
    why = "a new entry has its name";
  else if (back.value() == Renamed::otherDisk)
    why = base::errnoText(EXDEV);
  else
    why =
        "its disk has no rename that refuses to replace a new entry of "
        "that name";
  return base::Error::io(std::string(kTrashNotAgreed) +
                         "; what had taken its name was moved into " +
                         dir.shown + " as files/" + name +
                         " and is left there with its info file, since it "
                         "could not be put back (" +
                         why + ")");
}

base::Status moveInto(const base::Context& ctx, const TrashItem& item,
                      const TrashDir& dir, const TrashPlaces& places) {
  const std::string base = fittedName(item.name);
  for (int n = 1; n <= kMaxTries; ++n) {
    const std::string name = n == 1 ? base : base + "." + std::to_string(n);
    const std::string info = name + std::string(kInfoSuffix);
    const HeldName hold(dir, info);
    if (!hold.held()) continue;  // another move of this process has it
    UniqueFd fd(::openat(dir.info.get(), info.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         0600));
    if (!fd) {
      if (errno == EEXIST) continue;
      return trashFolderError(dir.shown, errno);
    }
    ReservedInfo reserved(dir.info.get(), info);
    // A file of that name without an info file (another program's) is
    // never replaced.
    struct stat st;
    if (::fstatat(dir.files.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      continue;
    if (auto written = writeInfo(std::move(fd), dir); !written.ok())
      return written;
    if (auto same = stillTheAgreedFile(item); !same.ok()) return same;
    if (places.beforeRename) places.beforeRename();
    if (auto err = ctx.err()) return *err;
    const auto moved =
        renameNoReplace(places, item.parentFd, item.name, dir.files.get(), name,
                        Fallback::checkFirst, false,
                        "moving it into " + dir.shown + " as files/" + name);
    if (!moved.ok()) return notMoved(moved.error().message);
    if (moved.value() == Renamed::nameTaken) continue;
    // The rename into the Trash never gives noSafeRename.
    if (moved.value() != Renamed::done)
      return notMoved(dir.shown +
                      " is on another disk than the file, and files are "
                      "never copied between disks");
    // The rename is done; making it durable is the system's business now.
    if (places.afterRename) places.afterRename();
    auto exact = keepOnlyTheAgreedFile(item, dir, places, name, reserved);
    ::fsync(dir.files.get());
    ::fsync(item.parentFd);
    clearStaleInfo(dir, places.uid, places.staleInfoAge, info);
    return exact;
  }
  return notMoved(dir.shown + " already holds too many files named " + base);
}

}  // namespace

base::Status trashFile(const base::Context& ctx, const TrashItem& item,
                       const TrashPlaces& places) {
  if (auto err = ctx.err()) return *err;
  if (auto same = stillTheAgreedFile(item); !same.ok()) return same;
  auto dir = trashFor(item, places);
  if (!dir.ok()) return dir.error();
  return moveInto(ctx, item, dir.value(), places);
}

}  // namespace os
