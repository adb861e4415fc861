// Reading the system's own records for the status tools: small files,
// dpkg's status, systemd's unit links and a file's attributes.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "client/os_linux/status_linux.h"
#include "client/paths/text.h"

namespace osprobe {
namespace {

// systemd's unit folders, the first one's files overriding the later ones'.
constexpr const char* kUnitFolders[] = {
    "/etc/systemd/system",           "/run/systemd/system",
    "/usr/local/lib/systemd/system", "/usr/lib/systemd/system",
    "/lib/systemd/system",
};
// The most entries of one unit folder looked at for .wants folders.
constexpr int kMaxUnitEntries = 5000;

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         s.substr(s.size() - suffix.size()) == suffix;
}

// Whether a link named `unit` sits in a .wants or .requires folder of
// `folder`: what `systemctl enable` makes from the unit's [Install] section.
bool wantedIn(const std::string& folder, std::string_view unit) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (int n = 0; !ec && it != end && n < kMaxUnitEntries;
       it.increment(ec), ++n) {
    std::string name = it->path().filename().string();
    if (!endsWith(name, ".wants") && !endsWith(name, ".requires")) continue;
    struct stat st;
    std::string link = it->path().string() + "/" + std::string(unit);
    if (::lstat(link.c_str(), &st) == 0) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> readSmallFile(const std::string& path,
                                         size_t limit) {
  // O_NONBLOCK: a FIFO put where a file was expected must not hold the tool.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  // Files in /proc and /sys report a size of 0 or 4096 whatever they hold:
  // read to the end.
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || text.size() + static_cast<size_t>(n) > limit) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace osprobe

namespace osprobe {

std::string durationText(base::Clock::duration limit) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit);
  if (ms.count() % 1000 == 0) return std::to_string(ms.count() / 1000) + " s";
  return std::to_string(ms.count()) + " ms";
}

std::vector<DpkgPackage> dpkgPackages(std::string_view status) {
  // Stanzas are separated by empty lines; each has Package: and Status:.
  std::vector<DpkgPackage> packages;
  DpkgPackage current;
  auto flush = [&] {
    if (!current.name.empty()) packages.push_back(std::move(current));
    current = {};
  };
  while (!status.empty()) {
    size_t nl = status.find('\n');
    std::string_view line = status.substr(0, nl);
    status.remove_prefix(nl == std::string_view::npos ? status.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty())
      flush();
    else if (line.substr(0, 8) == "Package:")
      current.name = std::string(paths::trimSpace(line.substr(8)));
    else if (line.substr(0, 7) == "Status:")
      current.status = std::string(paths::trimSpace(line.substr(7)));
  }
  flush();
  return packages;
}

UnitState unitState(const std::string& root, std::string_view unit) {
  bool found = false;
  for (const char* folder : kUnitFolders) {
    std::string path = root + folder + "/" + std::string(unit);
    struct stat st;
    if (!found && ::lstat(path.c_str(), &st) == 0) {
      found = true;
      // The first file of the name decides: `systemctl mask` puts a link to
      // /dev/null in /etc (or /run) over the packaged unit.
      if (S_ISLNK(st.st_mode)) {
        char target[64];
        ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        if (n > 0 &&
            std::string_view(target, static_cast<size_t>(n)) == "/dev/null")
          return UnitState::masked;
      } else if (S_ISREG(st.st_mode) && st.st_size == 0) {
        return UnitState::masked;
      }
    }
  }
  for (const char* folder : kUnitFolders)
    if (wantedIn(root + folder, unit)) return UnitState::enabled;
  return found ? UnitState::disabled : UnitState::notFound;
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
  return readSmallFile(path, kMaxStatusFile);
}

}  // namespace osprobe
