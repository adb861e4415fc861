// Reading the system's own records for the status tools: small files,
// os-release, dpkg's status, systemd's unit links and a file's attributes.

#include "client/os_linux/system_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <vector>

#include "base/small_file.h"
#include "base/text.h"

namespace os {
namespace {

// systemd's unit folders, the first one's files overriding the later ones'.
constexpr const char* kUnitFolders[] = {
    "/etc/systemd/system",           "/run/systemd/system",
    "/usr/local/lib/systemd/system", "/usr/lib/systemd/system",
    "/lib/systemd/system",
};
// The most entries of one unit folder looked at for .wants folders.
constexpr int kMaxUnitEntries = 5000;
// The most links followed from a unit's name to its file.
constexpr int kMaxLinks = 8;

// Whether a link named `unit` sits in a .wants or .requires folder of `folder`.
// `systemctl enable` makes those from the unit's [Install] section.
bool wantedIn(const std::string& folder, std::string_view unit) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (int n = 0; !ec && it != end && n < kMaxUnitEntries;
       it.increment(ec), ++n) {
    std::string name = it->path().filename().string();
    if (!name.ends_with(".wants") && !name.ends_with(".requires")) continue;
    struct stat st;
    std::string link = it->path().string() + "/" + std::string(unit);
    if (::lstat(link.c_str(), &st) == 0) return true;
  }
  return false;
}

// The absolute `path` with "." and empty segments dropped, and ".." taking off
// the segment before it. "/" stays "/". This is how the kernel would walk it,
// were no folder on the way a link.
std::string normalPath(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    path.remove_prefix(slash == std::string_view::npos ? path.size()
                                                       : slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(part);
    }
  }
  std::string out;
  for (auto part : parts) out += "/" + std::string(part);
  return out.empty() ? "/" : out;
}

// Where the system's absolute `path` leads once its links are followed, read
// under `root`. A relative target is taken from the link's folder. Gives the
// system's path of the first entry that is not a link; it may not exist.
// Nothing when a link can't be read or they go on too long.
std::optional<std::string> linkEnd(const std::string& root, std::string path) {
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    struct stat st;
    std::string at = root + path;
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    if (hop == kMaxLinks) break;
    char target[PATH_MAX];
    ssize_t n = ::readlink(at.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof target) break;
    std::string to(target, static_cast<size_t>(n));
    if (to.front() != '/') to = path.substr(0, path.rfind('/') + 1) + to;
    path = normalPath(to);
  }
  return std::nullopt;
}

// A unit file is masked when it is, or leads to, /dev/null or an empty file.
// `systemctl mask` leaves that in /etc (or /run) over the packaged unit.
bool maskedFile(const std::string& root, const std::string& path) {
  auto end = linkEnd(root, path);
  if (!end) return false;
  if (*end == "/dev/null") return true;
  struct stat st;
  return ::stat((root + *end).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         st.st_size == 0;
}

}  // namespace

std::vector<DpkgPackage> dpkgPackages(std::string_view status) {
  // Stanzas are separated by empty lines; each has Package: and Status:.
  std::vector<DpkgPackage> packages;
  DpkgPackage current;
  auto flush = [&] {
    if (!current.name.empty()) packages.push_back(std::move(current));
    current = {};
  };
  while (!status.empty()) {
    std::string_view line = base::takeLine(status);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty())
      flush();
    else if (line.substr(0, 8) == "Package:")
      current.name = std::string(base::trimSpace(line.substr(8)));
    else if (line.substr(0, 7) == "Status:")
      current.status = std::string(base::trimSpace(line.substr(7)));
  }
  flush();
  return packages;
}

UnitState unitState(const std::string& root, std::string_view unit) {
  // The first file of the name decides.
  std::optional<std::string> file;
  for (const char* folder : kUnitFolders) {
    std::string path = std::string(folder) + "/" + std::string(unit);
    struct stat st;
    if (::lstat((root + path).c_str(), &st) == 0) {
      file = path;
      break;
    }
  }
  // A link left in a .wants folder without the unit enables nothing.
  if (!file) return UnitState::notFound;
  if (maskedFile(root, *file)) return UnitState::masked;
  for (const char* folder : kUnitFolders)
    if (wantedIn(root + folder, unit)) return UnitState::enabled;
  return UnitState::disabled;
}

bool systemdRuns(const std::string& root) {
  struct stat st;
  std::string path = root + "/run/systemd/system";
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<StatxAttributes> statxAttributes(const std::string& path) {
  struct statx sx;
  if (::statx(AT_FDCWD, path.c_str(), AT_NO_AUTOMOUNT, 0, &sx) != 0)
    return std::nullopt;
  return StatxAttributes{sx.stx_attributes, sx.stx_attributes_mask};
}

std::optional<std::string> readDpkgStatus(const std::string& path) {
  constexpr size_t kMaxStatusFile = 64 << 20;
  auto text = base::readSmallFile(path, kMaxStatusFile);
  if (!text) return std::nullopt;
  return std::move(text).value();
}

std::string firstLine(std::string_view text) {
  return std::string(base::trimSpace(text.substr(0, text.find('\n'))));
}

bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

bool dpkgInstalled(std::string_view status, std::string_view package) {
  for (const auto& p : dpkgPackages(status)) {
    if (p.name != package) continue;
    // "install ok installed", "hold ok installed": the last word. A package
    // whose triggers are yet to run is installed and configured too.
    std::string_view state = p.status;
    state.remove_prefix(std::min(state.size(), state.rfind(' ') + 1));
    if (state == "installed" || state == "triggers-pending" ||
        state == "triggers-awaited")
      return true;
  }
  return false;
}

}  // namespace os
