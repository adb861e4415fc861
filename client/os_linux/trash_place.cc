// Where the Trash folder of a file is: the home Trash, or the Trash of the disk
// the file lies on. That one is found from the mount table. It is reached from
// the file's folder with no path looked up again.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/path_below.h"
#include "base/small_file.h"
#include "base/unique_fd.h"
#include "client/os_linux/trash_dir.h"
#include "platform/stats/proc_parse.h"

namespace os {
namespace {

using base::UniqueFd;

// Trash folders are never reached through a link.
constexpr int kFolderFlags =
    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// The folders a move made on its way to a Trash folder. Unless kept, they are
// removed in the reverse order when empty and still the ones made. So a refused
// move leaves nothing behind.
class MadeFolders {
 public:
  MadeFolders() = default;
  MadeFolders(const MadeFolders&) = delete;
  MadeFolders& operator=(const MadeFolders&) = delete;
  ~MadeFolders() {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
      struct stat st;
      if (::fstatat(it->dir.get(), it->name.c_str(), &st,
                    AT_SYMLINK_NOFOLLOW) == 0 &&
          st.st_dev == it->dev && st.st_ino == it->ino)
        ::unlinkat(it->dir.get(), it->name.c_str(), AT_REMOVEDIR);
    }
  }
  // `fd` is the folder made as `name` in `dirFd`.
  void add(int dirFd, const std::string& name, int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return;
    UniqueFd dir(::fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
    if (dir) made_.push_back({std::move(dir), name, st.st_dev, st.st_ino});
  }
  void keep() { made_.clear(); }

 private:
  struct Made {
    UniqueFd dir;
    std::string name;
    dev_t dev;
    ino_t ino;
  };
  std::vector<Made> made_;
};

// Opens the folder `name` in `dirFd` with no link followed, made with mode
// 0700 when missing and then noted in `made`. `shown` names it in messages.
base::Result<UniqueFd> openOrMake(int dirFd, const std::string& name,
                                  const std::string& shown, MadeFolders& made) {
  bool madeHere = false;
  for (int tries = 0; tries < 3; ++tries) {
    const int fd = ::openat(dirFd, name.c_str(), kFolderFlags);
    if (fd >= 0) {
      if (madeHere) made.add(dirFd, name, fd);
      return UniqueFd(fd);
    }
    const int err = errno;
    if (err == ENOENT) {
      if (::mkdirat(dirFd, name.c_str(), 0700) == 0)
        madeHere = true;
      else if (errno != EEXIST)
        return trashFolderError(shown, errno);
      continue;
    }
    struct stat st;
    if ((err == ELOOP || err == ENOTDIR) &&
        ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode))
        return notMoved(shown +
                        " is a symbolic link, and the agent follows no link "
                        "into a Trash folder");
      return notMoved(shown + " is not a folder");
    }
    return trashFolderError(shown, err);
  }
  return trashFolderError(shown, ENOENT);
}

// Opens files/ and info/ in the Trash folder open at `trashFd`.
base::Status openParts(int trashFd, const std::string& path, TrashDir& dir,
                       MadeFolders& made) {
  auto files =
      openOrMake(trashFd, "files", "the Trash folder " + path + "/files", made);
  if (!files.ok()) return files.error();
  auto info =
      openOrMake(trashFd, "info", "the Trash folder " + path + "/info", made);
  if (!info.ok()) return info.error();
  struct stat st;
  if (::fstat(info.value().get(), &st) != 0)
    return trashFolderError("the Trash folder " + path + "/info", errno);
  dir.infoDev = st.st_dev;
  dir.infoIno = st.st_ino;
  dir.files = std::move(files).value();
  dir.info = std::move(info).value();
  dir.shown = "the Trash folder " + path;
  return {};
}

// The device of the folder at `path`, or of its nearest folder that exists,
// links followed. It is where the home Trash is or will be made.
base::Result<dev_t> deviceOfNearest(std::string path) {
  struct stat st;
  while (!path.empty()) {
    if (::stat(path.c_str(), &st) == 0) return st.st_dev;
    if (errno != ENOENT)
      return notMoved("the Trash folder " + path + ": " +
                      base::errnoText(errno));
    const size_t slash = path.rfind('/');
    path.resize(slash == std::string::npos ? 0 : slash);
  }
  return notMoved("no folder of the home Trash exists");
}

// Makes every missing folder of the absolute `path`, mode 0700.
void makeFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    ::mkdir(part.c_str(), 0700);
    if (slash == std::string::npos) break;
  }
}

base::Result<TrashDir> homeTrash(const TrashItem& item,
                                 const TrashPlaces& places) {
  const std::string path = places.dataHome + "/Trash";
  makeFolders(places.dataHome);
  UniqueFd data(::open(places.dataHome.c_str(),
                       O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
  if (!data) return trashFolderError("the folder " + places.dataHome, errno);
  MadeFolders made;
  auto trash =
      openOrMake(data.get(), "Trash", "the Trash folder " + path, made);
  if (!trash.ok()) return trash.error();
  TrashDir dir;
  if (auto st = openParts(trash.value().get(), path, dir, made); !st.ok())
    return st.error();
  made.keep();
  dir.originalPath = item.abs;
  return dir;
}

// The Trash folder for this user in the disk top folder open at `topFd`
// (`topPath`). It is `name`: "$uid" in .Trash, or ".Trash-$uid". It is made
// when missing. It must be a folder of this user's on the file's disk.
base::Result<TrashDir> userTrashIn(int topFd, const std::string& topPath,
                                   const std::string& name, dev_t dev,
                                   uid_t uid) {
  const std::string path = topPath + "/" + name;
  const std::string shown = "the Trash folder " + path;
  MadeFolders made;
  auto trash = openOrMake(topFd, name, shown, made);
  if (!trash.ok()) return trash.error();
  struct stat st;
  if (::fstat(trash.value().get(), &st) != 0)
    return trashFolderError(shown, errno);
  if (st.st_uid != uid) return notMoved(shown + " belongs to another user");
  if (st.st_dev != dev)
    return notMoved(shown +
                    " is on another disk than the file, and files are never "
                    "copied between disks");
  TrashDir dir;
  if (auto s = openParts(trash.value().get(), path, dir, made); !s.ok())
    return s.error();
  made.keep();
  return dir;
}

std::string joined(const std::vector<std::string>& parts, size_t from,
                   size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (i > from) out += '/';
    out += parts[i];
  }
  return out;
}

// The disk's top folder, as the mount table names it, reached from the file's
// folder through "..". So no path is looked up again.
struct TopFolder {
  UniqueFd fd;
  size_t depth = 0;  // its number of path segments below the home folder
};

base::Result<TopFolder> findTopFolder(const TrashItem& item,
                                      const TrashPlaces& places,
                                      const std::vector<std::string>& parts) {
  const base::Error changed = base::Error::io(
      std::string(kTrashChanged) + "its folder is no longer where it was");
  // The home folder's path with links resolved, as the mount table has it.
  std::string homePath = item.home;
  if (item.abs.size() > item.rel.size() + 1 && item.abs.ends_with(item.rel) &&
      item.abs[item.abs.size() - item.rel.size() - 1] == '/')
    homePath = item.abs.substr(0, item.abs.size() - item.rel.size() - 1);
  const auto table = base::readMountTable(places.mountInfo);
  if (!table)
    return notMoved("the mount table " + places.mountInfo + " can't be read");
  const auto depth = topFolderDepth(table.value(), homePath,
                                    joined(parts, 0, parts.size() - 1));
  if (!depth)
    return notMoved(
        "it is on another file system than the Trash in the home folder "
        "(another disk, or a part of one such as a btrfs subvolume), and that "
        "file system is not mounted inside the home folder, where its Trash "
        "would be; files are never copied between disks");

  struct stat home;
  if (::fstat(item.homeFd, &home) != 0)
    return notMoved("the home folder: " + base::errnoText(errno));
  TopFolder top;
  UniqueFd cur(::fcntl(item.parentFd, F_DUPFD_CLOEXEC, 0));
  for (size_t d = parts.size() - 1;; --d) {
    struct stat st;
    if (!cur || ::fstat(cur.get(), &st) != 0)
      return notMoved("its folder: " + base::errnoText(errno));
    if (d == *depth) {
      top = {UniqueFd(::fcntl(cur.get(), F_DUPFD_CLOEXEC, 0)), d};
      if (!top.fd)
        return notMoved("its disk's top folder: " + base::errnoText(errno));
    }
    if (d == 0) {
      if (st.st_dev != home.st_dev || st.st_ino != home.st_ino) return changed;
      break;
    }
    cur = UniqueFd(::openat(cur.get(), "..", kFolderFlags));
  }
  // The folder reached must be that mount's top, where the system can say.
  struct statx sx;
  if (::statx(top.fd.get(), "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, 0, &sx) ==
          0 &&
      (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
      !(sx.stx_attributes & STATX_ATTR_MOUNT_ROOT))
    return changed;
  return top;
}

base::Result<TrashDir> diskTrash(const TrashItem& item,
                                 const TrashPlaces& places) {
  std::vector<std::string> parts;
  for (size_t from = 0;;) {
    const size_t slash = item.rel.find('/', from);
    parts.push_back(item.rel.substr(from, slash - from));
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  auto top = findTopFolder(item, places, parts);
  if (!top.ok()) return top.error();
  const int topFd = top.value().fd.get();
  const size_t depth = top.value().depth;
  const std::string topPath =
      depth == 0 ? item.home : item.home + "/" + joined(parts, 0, depth);
  const dev_t dev = static_cast<dev_t>(item.dev);
  const std::string uid = std::to_string(places.uid);

  // $topdir/.Trash/$uid, when .Trash is a real folder with the sticky bit
  // (made by the administrator for every user); else $topdir/.Trash-$uid.
  std::optional<base::Result<TrashDir>> shared;
  UniqueFd admin(::openat(topFd, ".Trash", kFolderFlags));
  struct stat st;
  if (admin && ::fstat(admin.get(), &st) == 0 && (st.st_mode & S_ISVTX) &&
      st.st_dev == dev)
    shared =
        userTrashIn(admin.get(), topPath + "/.Trash", uid, dev, places.uid);
  auto dir =
      shared && shared->ok()
          ? std::move(*shared)
          : userTrashIn(topFd, topPath, ".Trash-" + uid, dev, places.uid);
  if (!dir.ok()) return dir.error();
  dir.value().originalPath = joined(parts, depth, parts.size());
  return dir;
}

}  // namespace

base::Error trashFolderError(const std::string& shown, int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT: return notMoved("the disk that holds " + shown + " is full");
    case EROFS: return notMoved(shown + " is on a read-only disk");
    case EACCES:
    case EPERM: return notMoved("no permission to write in " + shown);
    default: return notMoved(base::osError(shown, err).message);
  }
}

base::Result<TrashDir> trashFor(const TrashItem& item,
                                const TrashPlaces& places) {
  // The home Trash counts as lying where its folder does. So a Trash folder
  // that is itself a link is refused there, not mistaken for another disk.
  auto dev = deviceOfNearest(places.dataHome);
  if (!dev.ok()) return dev.error();
  if (static_cast<int64_t>(dev.value()) == item.dev)
    return homeTrash(item, places);
  return diskTrash(item, places);
}

TrashPlaces trashPlaces(const std::string& home) {
  TrashPlaces places;
  const char* data = std::getenv("XDG_DATA_HOME");
  places.dataHome =
      data != nullptr && data[0] == '/' ? data : home + "/.local/share";
  while (places.dataHome.size() > 1 && places.dataHome.back() == '/')
    places.dataHome.pop_back();
  places.uid = ::getuid();
  return places;
}

std::optional<size_t> topFolderDepth(std::string_view mountinfo,
                                     std::string_view home,
                                     std::string_view folder) {
  std::string path(home);
  if (!folder.empty()) (path += '/') += folder;
  const auto all = platform::proc::mounts(mountinfo);
  std::optional<size_t> best;
  size_t bestSize = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    const std::string& point = all[i].mountPoint;
    if (!base::isAtOrBelow(point, home) || !base::isAtOrBelow(path, point))
      continue;
    // A mount at or above it, made later, hides it.
    bool hidden = false;
    for (size_t j = i + 1; j < all.size() && !hidden; ++j)
      hidden = base::isAtOrBelow(point, all[j].mountPoint);
    if (hidden || (best && point.size() < bestSize)) continue;
    bestSize = point.size();
    size_t depth = 0;
    for (size_t k = home.size(); k < point.size(); ++k)
      if (point[k] == '/') ++depth;
    best = depth;
  }
  return best;
}

}  // namespace os
