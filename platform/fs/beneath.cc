#include "platform/fs/beneath.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace platform {

using base::UniqueFd;

int folderOpenFlags() {
  return O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
}

bool leavesBase(std::string_view rel) {
  // An absolute path: the system looks it up from the root, whatever the
  // base (macOS's openat does so even with O_NOFOLLOW_ANY).
  if (rel.starts_with('/')) return true;
  if (rel.find('\0') != std::string_view::npos) return true;
  while (!rel.empty()) {
    const size_t slash = rel.find('/');
    if (rel.substr(0, slash) == "..") return true;
    if (slash == std::string_view::npos) break;
    rel.remove_prefix(slash + 1);
  }
  return false;
}

namespace {

// openFolderInOneLookup for a path of any length.
FdResult openInPieces(int baseFd, std::string_view rel, bool sameMount) {
  if (leavesBase(rel)) return base::osError(rel, EXDEV);
  const size_t limit = PATH_MAX - 1;
  if (rel.size() <= limit) return openFolderInOneLookup(baseFd, rel, sameMount);
  // Longer than the system looks up in one call: opened a piece at a time. Each
  // piece starts from the folder the one before reached. At most two
  // descriptors are open at once.
  UniqueFd at;
  while (!rel.empty()) {
    const size_t piece = lookupPiece(rel, limit);
    if (piece == 0) return base::osError(rel, ENAMETOOLONG);
    FdResult next = openFolderInOneLookup(at ? at.get() : baseFd,
                                          rel.substr(0, piece), sameMount);
    if (!next.ok()) return next;
    at = std::move(next).value();
    rel.remove_prefix(piece == rel.size() ? piece : piece + 1);
    // A doubled slash at the cut must not make the next piece absolute.
    while (rel.starts_with('/')) rel.remove_prefix(1);
  }
  return at;
}

}  // namespace

size_t lookupPiece(std::string_view rel, size_t limit) {
  if (rel.size() <= limit) return rel.size();
  const size_t slash = rel.rfind('/', limit);
  return slash == std::string_view::npos ? 0 : slash;
}

FdResult openFolderBeneath(int baseFd, std::string_view rel) {
  return openInPieces(baseFd, rel, false);
}

FdResult openFolderBeneathOnMount(int baseFd, std::string_view rel) {
  return openInPieces(baseFd, rel, true);
}

FdResult openFolderStepwise(int baseFd, std::string_view rel) {
  if (leavesBase(rel)) return base::osError(rel, EXDEV);
  UniqueFd fd(::openat(baseFd, ".", folderOpenFlags()));
  if (!fd) return base::osError(rel, errno);
  std::string piece;
  const std::string_view whole = rel;
  while (!rel.empty()) {
    const size_t slash = rel.find('/');
    piece.assign(rel.substr(0, slash));
    rel.remove_prefix(slash == std::string_view::npos ? rel.size() : slash + 1);
    if (piece.empty() || piece == ".") continue;
    // O_NOFOLLOW on each component: a link anywhere fails with ELOOP.
    UniqueFd next(::openat(fd.get(), piece.c_str(), folderOpenFlags()));
    if (!next) return base::osError(whole, errno);
    fd = std::move(next);
  }
  return fd;
}

}  // namespace platform
