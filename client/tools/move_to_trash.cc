#include "client/tools/move_to_trash.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>

#include "base/path_below.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "client/os/device.h"
#include "client/os/trash.h"
#include "client/paths/policy.h"
#include "client/tools/consent_open.h"
#include "client/tools/guarded_first.h"
#include "platform/fs/beneath.h"

namespace tools {

using platform::FdResult;
using platform::leavesBase;
using platform::openFolderBeneath;

using base::UniqueFd;

namespace {

constexpr const char* kNothingMoved = "; nothing was moved";
constexpr const char* kDeclined =
    "The person did not confirm on the computer (declined, no answer within a "
    "minute, or another question was already waiting there). Nothing was "
    "moved.";

// One file chosen for the Trash.
struct item {
  std::string abs;  // links resolved
  std::string rel;  // home-relative
  int64_t size = 0;
  // The file the question names: after a yes, only this file is moved.
  int64_t dev = 0;
  int64_t ino = 0;
  unsigned kind = 0;  // the S_IFMT bits
};

// The folder at the home-relative path `dir`, opened below the folder open
// at `homeFd` with no link followed. A guarded folder (Desktop, Documents,
// Downloads) is opened as the walk opens it, through the opens shared by
// every call. It is waited for only until `steps.openLimit` passes or the
// call ends. On macOS its first open may wait for the person's consent with
// no limit.
FdResult openFolderWithin(const base::Context& ctx, const Tools& tools,
                          const TrashSteps& steps, int homeFd,
                          std::string_view dir) {
  if (!mayAskConsent(base::lower(dir))) return openFolderBeneath(homeFd, dir);
  const base::CancelSource wait(ctx, steps.openLimit);
  return openAskingConsent(wait.context(), tools, homeFd, dir);
}

// The entry at a home-relative path, found from the home folder with no link
// followed in any component. It holds the home folder and the entry's folder
// open, and its name there.
struct Found {
  UniqueFd home;
  UniqueFd parent;
  std::string name;
};

// Finds the entry at `rel` (never the home folder itself). Its errors are
// the system's (base::osError), or the context's when a guarded folder did
// not open in time (base::errnoOf: ETIMEDOUT).
base::Result<Found> findBeneath(const base::Context& ctx, const Tools& tools,
                                const TrashSteps& steps,
                                const std::string& rel) {
  Found f;
  f.home = UniqueFd(::open(tools.home.c_str(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
  if (!f.home) return base::osError(tools.home, errno);
  const size_t slash = rel.rfind('/');
  f.name = slash == std::string::npos ? rel : rel.substr(slash + 1);
  if (f.name.empty() || leavesBase(f.name)) return base::osError(rel, EINVAL);
  FdResult parent = openFolderWithin(
      ctx, tools, steps, f.home.get(),
      slash == std::string::npos ? std::string_view()
                                 : std::string_view(rel).substr(0, slash));
  if (!parent.ok()) return parent.error();
  f.parent = std::move(parent).value();
  return f;
}

// The reason of a failed findBeneath (its base::errnoOf), in words for the
// person.
std::string notReached(int err) {
  if (err == ETIMEDOUT)
    return "its folder did not open in time; the system may be asking the "
           "person to allow access to that folder";
  return base::errnoText(err);
}

// Finds again the file the person agreed to move, and checks that it is still
// that file. Then hands it to the Trash step.
base::Status trashOne(const base::Context& ctx, const Tools& tools,
                      const TrashSteps& steps, const item& it) {
  if (auto err = ctx.err()) return *err;
  base::Result<Found> found = findBeneath(ctx, tools, steps, it.rel);
  if (!found.ok()) {
    const int err = base::errnoOf(found.error());
    if (err == ETIMEDOUT)
      return base::Error::io("not moved: " + notReached(err));
    return base::Error::io(std::string(os::kTrashChanged) + notReached(err));
  }
  const Found& f = found.value();
  const os::TrashItem agreed{tools.home,   it.abs,         it.rel,
                             f.home.get(), f.parent.get(), f.name,
                             it.dev,       it.ino,         it.kind};
  if (auto st = os::stillTheAgreedFile(agreed); !st.ok()) return st;
  return steps.trash ? steps.trash(ctx, agreed) : os::trash(ctx, agreed);
}

// Whether the segment is all decimal digits, as a user id is written.
bool isUserId(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(),
                                   [](char c) { return c >= '0' && c <= '9'; });
}

// Whether the normed home-relative path lies in a Trash folder by its names.
// Those are ~/.Trash (macOS, and older Linux desktops) and
// ~/.local/share/Trash. Or a disk's Trash wherever that disk is mounted:
// .Trash-UID, .Trash/UID (Linux) or .Trashes/UID (macOS). Any user's counts:
// another user's trashed file moved into ours could no longer be put back by
// its owner.
bool inTrashByName(std::string_view n) {
  if (base::isAtOrBelow(n, ".trash") ||
      base::isAtOrBelow(n, ".local/share/trash"))
    return true;
  std::string_view previous;
  size_t start = 0;
  for (;;) {
    const size_t slash = n.find('/', start);
    const std::string_view segment = n.substr(
        start, slash == std::string_view::npos ? n.npos : slash - start);
    if (segment.starts_with(".trash-") && isUserId(segment.substr(7)))
      return true;
    if ((previous == ".trash" || previous == ".trashes") && isUserId(segment))
      return true;
    if (slash == std::string_view::npos) return false;
    previous = segment;
    start = slash + 1;
  }
}

// Whether the file at `abs` (links resolved) lies in a Trash folder. Its
// home-relative path `rel` may say so. Or it lies in one of the Trash folders
// the system keeps for this user, wherever their settings put them.
bool inTrash(const std::string& home, const std::string& abs,
             const std::string& rel) {
  if (inTrashByName(paths::norm(rel))) return true;
  const std::string normAbs = paths::norm(abs);
  for (const std::string& folder : os::homeTrashFolders(home)) {
    std::string where = paths::clean(folder);
    std::unique_ptr<char, decltype(&::free)> resolved(
        ::realpath(where.c_str(), nullptr), &::free);
    if (resolved) where = resolved.get();
    if (base::isAtOrBelow(normAbs, paths::norm(where))) return true;
  }
  return false;
}

// Checks one path as the agent gave it; the error's text is the whole
// refusal.
base::Result<item> examine(const base::Context& ctx, const Tools& tools,
                           const TrashSteps& steps, const std::string& given) {
  auto refuse = [&given](const std::string& why) {
    return base::Error::invalid(given + why + kNothingMoved);
  };
  // Nothing in Desktop, Documents or Downloads is looked at before the
  // system has its answer about that folder.
  if (!awaitGuardedFolder(base::CancelSource(ctx, steps.openLimit).context(),
                          tools, paths::givenRel(tools.home, given))
           .ok())
    return refuse(": " + notReached(ETIMEDOUT));
  auto resolved = tools.policy.resolve(ctx, tools.home, given);
  if (!resolved.ok()) return refuse(": " + resolved.error().message);
  const auto& [abs, rel] = resolved.value();
  if (paths::isProtectedTop(rel))
    return refuse(": a main folder cannot be moved");
  // Moved again, a trashed file would leave its entry behind, or take the
  // Trash's own records with it. It could no longer be put back.
  if (inTrash(tools.home, abs, rel)) return refuse(": already in the Trash");
  base::Result<Found> found = findBeneath(ctx, tools, steps, rel);
  struct stat st;
  int err = found.ok() ? 0 : base::errnoOf(found.error());
  if (err == 0 &&
      ::fstatat(found.value().parent.get(), found.value().name.c_str(), &st,
                AT_SYMLINK_NOFOLLOW) != 0)
    err = errno;
  if (err == ETIMEDOUT) return refuse(": " + notReached(err));
  if (err != 0) return refuse(": lstat " + abs + ": " + notReached(err));
  const Found& f = found.value();
  if (S_ISDIR(st.st_mode))
    return refuse(" is a folder; only files can be moved in this version");
  // Another mount of the home folder's own disk (a bind mount) can show any
  // folder of that disk under an innocent name. Protected places and folders
  // outside the home folder are included. The walk doesn't look into one,
  // and nothing in one is moved. A file on another disk mounted in the
  // home folder goes to that disk's Trash.
  struct stat home;
  if (::fstat(f.home.get(), &home) == 0 && home.st_dev == st.st_dev &&
      os::isOtherMountId(os::mountOf(f.home.get(), ""),
                         os::mountOf(f.parent.get(), f.name.c_str())))
    return refuse(
        ": it is in another mount of the home folder's disk (a bind mount), "
        "which the tools don't look into");
  return item{abs,
              rel,
              static_cast<int64_t>(st.st_size),
              static_cast<int64_t>(st.st_dev),
              static_cast<int64_t>(st.st_ino),
              static_cast<unsigned>(st.st_mode & S_IFMT)};
}

// The total of two sizes, held at the largest one 64 bits can hold instead of
// wrapping. Sparse files can claim sizes whose sum is past it.
int64_t addSize(int64_t total, int64_t size) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  return size > kMax - total ? kMax : total + size;
}

std::string question(size_t count, int64_t total) {
  return "Агент хочет переместить в корзину " + std::to_string(count) +
         " файл(ов), всего " + humanSize(total) + ":";
}

}  // namespace

toolResult moveToTrash(const base::Context& ctx, const Tools& tools,
                       const std::vector<std::string>& paths,
                       const TrashSteps& steps) {
  if (paths.empty() || paths.size() > kMaxTrashPaths)
    return errorResult("give between 1 and 20 file paths");
  std::vector<item> items;
  std::vector<std::string> details;
  int64_t total = 0;
  for (const auto& given : paths) {
    auto examined = examine(ctx, tools, steps, given);
    if (!examined.ok()) return errorResult(examined.error().message);
    const item& it = examined.value();
    total = addSize(total, it.size);
    details.push_back(base::escapeControls(it.rel) + " (" + humanSize(it.size) +
                      ")");
    items.push_back(std::move(examined).value());
  }
  // Without a way to move files (macOS before 15), nobody is asked to agree
  // to moves that can't be made.
  const base::Status ready = steps.ready ? steps.ready() : os::trashReady();
  if (ready.ok() &&
      (!tools.confirm ||
       !tools.confirm(ctx, question(items.size(), total), details)))
    return errorResult(kDeclined);

  json::Array moved, failed;
  std::vector<std::string> notMoved;
  for (const auto& it : items) {
    const base::Status st =
        ready.ok() ? trashOne(ctx, tools, steps, it) : ready;
    if (st.ok()) {
      moved.emplace_back(it.rel);
    } else {
      notMoved.push_back(it.rel + ": " + st.error().message);
      failed.emplace_back(notMoved.back());
    }
  }
  // The person agreed to every move and must see which did not happen, not
  // only the agent.
  if (!notMoved.empty() && ready.ok() && tools.notMoved)
    tools.notMoved(notMoved);
  bool none = moved.empty();
  json::Map doc{{"can_be_restored_from", "the Trash (Корзина)"},
                {"moved_to_trash", json::listOrNull(std::move(moved))}};
  if (!failed.empty()) doc["failed"] = std::move(failed);
  toolResult result = textResult(doc);
  result.isError = none;
  return result;
}

toolResult moveToTrash(const base::Context& ctx, const Tools& tools,
                       const std::vector<std::string>& paths,
                       const TrashFn& trash) {
  return moveToTrash(ctx, tools, paths, TrashSteps{trash});
}

toolResult moveToTrash(const base::Context& ctx, const Tools& tools,
                       const std::vector<std::string>& paths) {
  return moveToTrash(ctx, tools, paths, TrashSteps{});
}

}  // namespace tools
