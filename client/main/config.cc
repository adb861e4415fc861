#include "client/main/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/json.h"
#include "base/secure_random.h"
#include "base/small_file.h"
#include "base/unique_fd.h"
#include "client/main/settings.h"

namespace agent {
namespace {

// Writes all of `data` to `fd`, retrying short writes.
bool writeAll(int fd, const std::string& data, const SaveCalls& calls) {
  size_t done = 0;
  while (done < data.size()) {
    const char* from = data.data() + done;
    const size_t left = data.size() - done;
    ssize_t n =
        calls.write ? calls.write(fd, from, left) : ::write(fd, from, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The folder that holds the file at `path`.
std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "."
         : slash == 0               ? "/"
                                    : path.substr(0, slash);
}

// A rename is a change to the folder. Until the folder itself is synced, a
// power loss can bring back the old name, or no file at all. The folder is also
// made 0700 first, whatever it was, since it holds the device secret. Only a
// folder named in the path is changed, never the current one.
base::Status secureAndSyncFolderOf(const std::string& path) {
  const std::string dir = folderOf(path);
  // A folder the person does not own (a chmod fails) still holds a file that
  // only its owner can read. The save itself has succeeded.
  if (path.find('/') != std::string::npos) (void)::chmod(dir.c_str(), 0700);
  // A folder that can't be opened for reading (its mode changed by hand) is
  // left to the file system. The new file is in place either way.
  base::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return {};
  // EINVAL: the file system can't sync a folder; it keeps names durable on its
  // own terms. There is nothing more to ask of it.
  const int err = syncToDisk(fd.get()) == 0 ? 0 : errno;
  if (err != 0 && err != EINVAL) return base::osError("sync " + dir, err);
  return {};
}

// What a file of mode `mode` is, for a message, when it is not a regular
// file.
const char* kindName(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFIFO: return "a named pipe";
    case S_IFDIR: return "a folder";
    case S_IFSOCK: return "a socket";
    case S_IFCHR:
    case S_IFBLK: return "a device";
    default: return "not a file";
  }
}

// A settings file that is something else than a regular file was put there by
// the person. It is not replaced. Nor is it read: a named pipe would wait for a
// writer for ever.
base::Error notRegular(const std::string& path, mode_t mode) {
  return base::Error::io(path + ": not a regular file (" + kindName(mode) +
                         "); left as it is");
}

}  // namespace

std::string newSecret(const std::string& prefix) {
  auto bytes = base::secureRandomBytes(32);
  if (!bytes.ok()) {
    std::fprintf(stderr, "%s\n", bytes.error().message.c_str());
    std::_Exit(1);
  }
  return prefix + base::base64UrlNoPad(bytes.value());
}

base::Result<config> loadConfig(const std::string& path) {
  // Only a regular file is opened: opening a named pipe waits for a writer,
  // a device may act on being opened. Links are followed, as to a settings
  // file kept with other dotfiles.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int err = errno;
    base::Error e = base::osError("open " + path, err);
    // No file there, nor can there be one (a file in the folder's place).
    if (err == ENOTDIR) e.kind = base::ErrorKind::notFound;
    return e;
  }
  if (!S_ISREG(st.st_mode)) return notRegular(path, st.st_mode);
  // Opened here, not by readSmallFile: the look above comes first. The person
  // is told which step failed and what is in the file's place. O_NONBLOCK: a
  // named pipe may take the file's place after the look above. The open then
  // still returns at once, and the check below refuses it.
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return base::osError("open " + path, errno);
  if (::fstat(fd.get(), &st) != 0) return base::osError("read " + path, errno);
  if (!S_ISREG(st.st_mode)) return notRegular(path, st.st_mode);
  // Two credentials take under 200 bytes. A larger file is not ours, and
  // reading a huge one whole would only cost memory.
  constexpr size_t kMaxBytes = 64 * 1024;
  auto text = base::readOpenFile(fd.get(), "read " + path, kMaxBytes);
  if (!text) return text.error();
  config cfg;
  auto decoded = json::decodeObject(
      text.value(), {{"key", &cfg.Key}, {"device_secret", &cfg.DeviceSecret}});
  if (!decoded.ok()) return decoded.error();
  return cfg;
}

void tightenModes(const std::string& path) {
  // Through the opened file, so that a file swapped in meanwhile is not what
  // changes. Links are followed, as the load follows them.
  const base::UniqueFd fd(
      ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (fd && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
      (st.st_mode & 077) != 0)
    (void)::fchmod(fd.get(), st.st_mode & 07700);
  if (path.find('/') == std::string::npos) return;
  const base::UniqueFd dfd(
      ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd && ::fstat(dfd.get(), &st) == 0 && (st.st_mode & 077) != 0)
    (void)::fchmod(dfd.get(), st.st_mode & 07700);
}

bool usable(const config& cfg) {
  return cfg.Key.size() >= 3 && cfg.Key.starts_with(kKeyPrefix) &&
         cfg.DeviceSecret.size() >= 3 &&
         cfg.DeviceSecret.starts_with(kSecretPrefix);
}

std::string encodeConfig(const config& cfg) {
  std::string out = "{\n \"key\": ";
  json::appendQuoted(out, cfg.Key);
  out += ",\n \"device_secret\": ";
  json::appendQuoted(out, cfg.DeviceSecret);
  out += "\n}";
  return out;
}

base::Status saveConfig(const std::string& path, const config& cfg) {
  return saveConfig(path, cfg, SaveCalls{});
}

base::Status saveConfig(const std::string& path, const config& cfg,
                        const SaveCalls& calls) {
  // Something else than a regular file in the file's place is the person's and
  // is not replaced. That holds for a named pipe, a folder, or a link to one.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (!S_ISLNK(st.st_mode)) return notRegular(path, st.st_mode);
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      return notRegular(path, st.st_mode);
  }
  // The file holds the device secret: 0600 whatever the old one had.
  constexpr mode_t mode = 0600;

  std::string tmp = path + ".tmp";
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return base::osError("open " + path, errno);
  // The creation mode passed umask; set the wanted one explicitly.
  bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, encodeConfig(cfg), calls) &&
            (calls.sync ? calls.sync(fd) : syncToDisk(fd)) == 0;
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    return base::osError("write " + path, err);
  }
  if ((calls.rename ? calls.rename(tmp.c_str(), path.c_str())
                    : ::rename(tmp.c_str(), path.c_str())) != 0) {
    err = errno;
    ::unlink(tmp.c_str());
    return base::osError("rename " + path, err);
  }
  return secureAndSyncFolderOf(path);
}

}  // namespace agent
