#include "client/main/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "base/json.h"
#include "base/secure_random.h"

namespace agent {
namespace {

base::Error fileError(const char* op, const std::string& path, int err) {
  return base::Error::io(std::string(op) + " " + path + ": " +
                         base::errnoText(err));
}

// Writes all of `data` to `fd`, retrying short writes.
bool writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Puts what was written to `fd` on the disk itself. On macOS fsync leaves it
// in the drive's cache, where a power loss can still take it; F_FULLFSYNC
// flushes that cache too. File systems that refuse F_FULLFSYNC (some network
// and FAT volumes) get the plain fsync, the most they offer.
int syncToDisk(int fd) {
#ifdef __APPLE__
  if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
#endif
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// A rename is a change to the folder: until the folder itself is synced, a
// power loss can bring back the old name, or no file at all.
base::Status syncFolderOf(const std::string& path) {
  auto slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "."
                    : slash == 0               ? "/"
                                               : path.substr(0, slash);
  // A folder that can't be opened for reading (its mode changed by hand) is
  // left to the file system: the new file is in place either way.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  // EINVAL: the file system can't sync a folder (it keeps names durable on
  // its own terms); there is nothing more to ask of it.
  int err = syncToDisk(fd) == 0 ? 0 : errno;
  ::close(fd);
  if (err != 0 && err != EINVAL) return fileError("sync", dir, err);
  return {};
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
  std::ifstream in(path, std::ios::binary);
  if (!in) return fileError("open", path, errno);
  // Two credentials take under 200 bytes; a larger file is not ours, and
  // reading a huge one whole would only cost memory.
  constexpr size_t kMaxBytes = 64 * 1024;
  std::string text(kMaxBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kMaxBytes)
    return base::Error::invalid("settings file too large");
  config cfg;
  auto st = json::decodeObject(
      text, {{"key", &cfg.Key}, {"device_secret", &cfg.DeviceSecret}});
  if (!st.ok()) return st.error();
  return cfg;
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
  mode_t mode = 0600;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;

  std::string tmp = path + ".tmp";
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fileError("open", path, errno);
  // The creation mode passed umask; set the wanted one explicitly.
  bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, encodeConfig(cfg)) &&
            syncToDisk(fd) == 0;
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    return fileError("write", path, err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    err = errno;
    ::unlink(tmp.c_str());
    return fileError("rename", path, err);
  }
  return syncFolderOf(path);
}

}  // namespace agent
