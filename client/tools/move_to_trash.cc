#include "client/tools/move_to_trash.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "client/os/trash.h"
#include "client/paths/policy.h"
#include "client/paths/text.h"
#include "client/tools/beneath.h"
#include "client/tools/builtin.h"
#include "client/tools/unique_fd.h"

namespace tools {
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
  unsigned kind = 0;  // the S_IFMT bits: a freed inode number may come back
                      // at once as a link of the same name
};

// The status of the entry at the home-relative path `rel`, reached from the
// home folder without following a link in any component, the last one
// included; 0 or the errno value.
int statBeneath(const std::string& home, const std::string& rel,
                struct stat& st) {
  UniqueFd homeFd(
      ::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
  if (!homeFd) return errno;
  const size_t slash = rel.rfind('/');
  const std::string name =
      slash == std::string::npos ? rel : rel.substr(slash + 1);
  if (name.empty() || leavesBase(name)) return EINVAL;
  UniqueFd parent(openFolderBeneath(
      homeFd.get(), slash == std::string::npos
                        ? std::string_view()
                        : std::string_view(rel).substr(0, slash)));
  if (!parent) return errno;
  if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno;
  return 0;
}

// Whether the file at the item's path, reached without following a link, is
// still the one the person agreed to move; the reason when not. Between the
// question and the answer there can be a minute, in which a folder on the
// path can be swapped for a link or the file for another.
base::Status stillTheSameFile(const Tools& tools, const item& it) {
  struct stat st;
  if (int err = statBeneath(tools.home, it.rel, st); err != 0)
    return base::Error::io("not moved, it changed after the question: " +
                           base::errnoText(err));
  if (static_cast<int64_t>(st.st_dev) != it.dev ||
      static_cast<int64_t>(st.st_ino) != it.ino ||
      (st.st_mode & S_IFMT) != it.kind)
    return base::Error::io(
        "not moved, it is no longer the file that the person agreed to move");
  return {};
}

// Checks one path as the agent gave it; the error's text is the whole
// refusal.
base::Result<item> examine(const Tools& tools, const std::string& given) {
  auto refuse = [&given](const std::string& why) {
    return base::Error::invalid(given + why + kNothingMoved);
  };
  auto resolved = tools.policy.resolve(tools.home, given);
  if (!resolved.ok()) return refuse(": " + resolved.error().message);
  const auto& [abs, rel] = resolved.value();
  if (paths::isProtectedTop(rel))
    return refuse(": a main folder cannot be moved");
  struct stat st;
  if (int err = statBeneath(tools.home, rel, st); err != 0)
    return refuse(": lstat " + abs + ": " + base::errnoText(err));
  if (S_ISDIR(st.st_mode))
    return refuse(" is a folder; only files can be moved in this version");
  return item{abs,
              rel,
              static_cast<int64_t>(st.st_size),
              static_cast<int64_t>(st.st_dev),
              static_cast<int64_t>(st.st_ino),
              static_cast<unsigned>(st.st_mode & S_IFMT)};
}

std::string question(size_t count, int64_t total) {
  return "Агент хочет переместить в корзину " + std::to_string(count) +
         " файл(ов), всего " + humanSize(total) + ":";
}

}  // namespace

toolResult moveToTrash(const base::Context& ctx, const Tools& tools,
                       const std::vector<std::string>& paths,
                       const TrashFn& trash) {
  if (paths.empty() || paths.size() > kMaxTrashPaths)
    return errorResult("give between 1 and 20 file paths");
  std::vector<item> items;
  std::vector<std::string> details;
  int64_t total = 0;
  for (const auto& given : paths) {
    auto examined = examine(tools, given);
    if (!examined.ok()) return errorResult(examined.error().message);
    const item& it = examined.value();
    total += it.size;
    details.push_back(paths::escapeControls(it.rel) + " (" +
                      humanSize(it.size) + ")");
    items.push_back(std::move(examined).value());
  }
  if (!tools.confirm ||
      !tools.confirm(ctx, question(items.size(), total), details))
    return errorResult(kDeclined);

  json::Array moved, failed;
  for (const auto& it : items) {
    base::Status st = stillTheSameFile(tools, it);
    // The Trash step takes a path: what is left is the moment between this
    // check and its own lookup.
    if (st.ok()) st = trash(ctx, it.abs);
    if (st.ok())
      moved.emplace_back(it.rel);
    else
      failed.emplace_back(it.rel + ": " + st.error().message);
  }
  bool none = moved.empty();
  json::Map doc{{"can_be_restored_from", "the Trash (Корзина)"},
                {"moved_to_trash", json::listOrNull(std::move(moved))}};
  if (!failed.empty()) doc["failed"] = std::move(failed);
  toolResult result = textResult(doc);
  result.isError = none;
  return result;
}

toolResult moveToTrash(const base::Context& ctx, const Tools& tools,
                       const std::vector<std::string>& paths) {
  return moveToTrash(ctx, tools, paths,
                     [](const base::Context& c, const std::string& abs) {
                       return osprobe::trash(c, abs);
                     });
}

}  // namespace tools
