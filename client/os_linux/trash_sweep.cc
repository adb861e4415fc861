// The sweep of a Trash folder. Moves cut short leave info files that name no
// file, and a later move removes them. Moves of this process hold names
// meanwhile, and no sweep removes those.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

#include "base/unique_fd.h"
#include "client/os_linux/trash_dir.h"

namespace os {
namespace {

using base::UniqueFd;

// What the moves of this process share. It keeps when each Trash folder was
// last looked through for stale info files. It keeps the info file names that
// moves under way hold. One for the whole process: the Trash step (trash()) is
// a plain function that keeps nothing between calls. And every move must see
// the names the others hold.
struct SharedMoves {
  std::mutex mu;
  std::map<std::string, std::chrono::steady_clock::time_point>
      lastSweep;                                         // by TrashDir::shown
  std::set<std::tuple<dev_t, ino_t, std::string>> held;  // folder and name
};

SharedMoves& sharedMoves() {
  // Never destroyed: a move may still run on another thread at exit.
  static SharedMoves* moves = new SharedMoves;
  return *moves;
}

// Whether the Trash folder `shown` is due to be looked through for stale info
// files. That is at most once per `every` in this process.
bool sweepDue(const std::string& shown, std::chrono::seconds every) {
  SharedMoves& m = sharedMoves();
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(m.mu);
  auto [it, fresh] = m.lastSweep.try_emplace(shown, now);
  if (!fresh && now - it->second < every) return false;
  it->second = now;
  return true;
}

struct CloseDir {
  void operator()(DIR* d) const { ::closedir(d); }
};

std::chrono::nanoseconds sinceEpoch(const struct timespec& t) {
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

}  // namespace

HeldName::HeldName(const TrashDir& dir, const std::string& info)
    : key_(dir.infoDev, dir.infoIno, info) {
  SharedMoves& m = sharedMoves();
  std::lock_guard<std::mutex> lock(m.mu);
  held_ = m.held.insert(key_).second;
}

HeldName::~HeldName() {
  if (!held_) return;
  SharedMoves& m = sharedMoves();
  std::lock_guard<std::mutex> lock(m.mu);
  m.held.erase(key_);
}

// Removes the info files that a move cut short left in `dir`. Those are this
// user's, name no entry in files/, are unchanged for `age`, and are held by no
// move of this process. A link in files/ counts as an entry. A move under way,
// of this program or of another Trash program, is younger. An info file whose
// file is there is never touched. The age is told by the file system's own
// clock. On a network disk that is the server's, and may differ from this
// computer's. So the age is measured against the info file `own` that this move
// has just written there.
void clearStaleInfo(const TrashDir& dir, uid_t uid, std::chrono::seconds age,
                    const std::string& own) {
  struct stat st;
  if (::fstatat(dir.info.get(), own.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return;
  const auto now = sinceEpoch(st.st_mtim);
  if (!sweepDue(dir.shown, age)) return;
  std::vector<std::string> stale;
  {
    UniqueFd fd(::fcntl(dir.info.get(), F_DUPFD_CLOEXEC, 0));
    if (!fd) return;
    std::unique_ptr<DIR, CloseDir> d(::fdopendir(fd.get()));
    if (!d) return;
    fd.release();  // the stream owns it now
    ::rewinddir(d.get());
    while (const dirent* e = ::readdir(d.get())) {
      const std::string_view info = e->d_name;
      if (info.size() <= kInfoSuffix.size() || !info.ends_with(kInfoSuffix))
        continue;
      const std::string name(info.substr(0, info.size() - kInfoSuffix.size()));
      if (::fstatat(dir.info.get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISREG(st.st_mode) || st.st_uid != uid ||
          now - sinceEpoch(st.st_mtim) < age)
        continue;
      if (::fstatat(dir.files.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) ==
              0 ||
          errno != ENOENT)
        continue;
      stale.emplace_back(info);
    }
  }
  // A move of this process holds its name from before the file is made. The
  // test and the removal run under one lock, so they never remove what it
  // holds.
  SharedMoves& m = sharedMoves();
  for (const auto& info : stale) {
    std::lock_guard<std::mutex> lock(m.mu);
    if (m.held.count({dir.infoDev, dir.infoIno, info}) == 0)
      ::unlinkat(dir.info.get(), info.c_str(), 0);
  }
}

}  // namespace os
