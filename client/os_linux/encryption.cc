// dm-crypt, fscrypt and eCryptfs under the home folder, as sysfs, statx and
// the mount table show them.

#include "client/os_linux/encryption.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "base/path_below.h"
#include "base/small_file.h"
#include "client/os_linux/system_files.h"
#include "client/paths/home.h"

namespace os {
namespace {

// Device layers followed below the home folder's device, and devices looked at
// in all. sysfs never loops, but a fixture or a damaged tree could.
constexpr int kMaxDepth = 8;
constexpr int kMaxDevices = 64;

// How much of a device stack is encrypted. All: the device itself or every
// device it sits on. Else some of them, or none.
enum class Cover { none, some, all };

struct Layer {
  std::string text;
  Cover cover = Cover::none;
  std::string crypt;  // the dm-crypt kind found, "LUKS2" say
};

// A device-mapper target made by cryptsetup is named by its uuid,
// "CRYPT-LUKS2-<uuid>-<name>". VERITY and INTEGRITY targets check data
// without hiding it, and SUBDEV ones are parts of another target.
std::string cryptKind(std::string_view uuid) {
  if (uuid.substr(0, 6) != "CRYPT-") return "";
  std::string_view kind = uuid.substr(6, uuid.find('-', 6) - 6);
  if (kind == "VERITY" || kind == "INTEGRITY" || kind == "SUBDEV") return "";
  return std::string(kind);
}

// The kernel's name of the device at sysfs folder `dir`: DEVNAME in its
// uevent, else the folder's name.
std::string deviceName(const std::string& dir) {
  std::string uevent = base::readSmallFile(dir + "/uevent", 4096).valueOr("");
  size_t at = uevent.find("DEVNAME=");
  if (at == std::string::npos)
    return std::filesystem::path(dir).filename().string();
  at += 8;
  return uevent.substr(at, uevent.find('\n', at) - at);
}

std::vector<std::string> slaveNames(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir + "/slaves", ec), end;
  for (; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The device at sysfs folder `dir` and what it sits on, as text: "vg-home
// (LVM) on luks-1 (dm-crypt LUKS2) on nvme0n1p3".
Layer describeDevice(const std::string& root, const std::string& dir, int depth,
                     int& budget) {
  Layer layer;
  std::string uuid =
      firstLine(base::readSmallFile(dir + "/dm/uuid", 4096).valueOr(""));
  std::string dmName =
      firstLine(base::readSmallFile(dir + "/dm/name", 4096).valueOr(""));
  layer.text = dmName.empty() ? deviceName(dir) : dmName;
  layer.crypt = cryptKind(uuid);
  if (!layer.crypt.empty()) {
    layer.text += " (dm-crypt " + layer.crypt + ")";
    layer.cover = Cover::all;
  } else if (uuid.substr(0, 4) == "LVM-") {
    layer.text += " (LVM)";
  } else if (!uuid.empty()) {
    layer.text += " (device-mapper)";
  }
  std::vector<std::string> slaves = slaveNames(dir);
  if (slaves.empty() || depth >= kMaxDepth) return layer;
  std::vector<Layer> below;
  for (const auto& s : slaves) {
    if (--budget < 0) break;
    below.push_back(describeDevice(root, root + "/sys/class/block/" + s,
                                   depth + 1, budget));
  }
  bool any = false, all = !below.empty();
  std::string text;
  for (const auto& b : below) {
    any = any || b.cover != Cover::none;
    all = all && b.cover == Cover::all;
    if (layer.crypt.empty()) layer.crypt = b.crypt;
    text += (text.empty() ? "" : " and ") + b.text;
  }
  layer.text += below.size() > 1 ? " on (" + text + ")" : " on " + text;
  if (layer.cover != Cover::all)
    layer.cover = all ? Cover::all : any ? Cover::some : Cover::none;
  return layer;
}

// The sysfs folder of the block device a mount comes from. It is found by its
// device number. For file systems with an anonymous one (btrfs), it is found by
// its source.
std::string deviceFolder(const std::string& root,
                         const platform::proc::Mount& mount) {
  if (mount.device.substr(0, 2) != "0:")
    return root + "/sys/dev/block/" + mount.device;
  if (mount.source.substr(0, 5) != "/dev/") return "";
  // /dev/mapper/NAME and /dev/disk/by-*/ are links to the kernel's name.
  std::error_code ec;
  auto real = std::filesystem::canonical(root + mount.source, ec);
  if (ec) return "";
  return root + "/sys/class/block/" + real.filename().string();
}

// Whether the home folder is encrypted by its file system itself (fscrypt on
// ext4 or f2fs, the folder's "E" attribute).
bool fscryptHome(const StatusSources& sources, const std::string& home) {
  if (!sources.attributes) return false;
  auto attrs = sources.attributes(home);
  return attrs && (attrs->known & STATX_ATTR_ENCRYPTED) &&
         (attrs->set & STATX_ATTR_ENCRYPTED);
}

}  // namespace

void setDiskEncryption(json::Map& doc, const StatusSources& sources) {
  std::string home = sources.home.empty() ? paths::homeDir() : sources.home;
  auto mountinfo = base::readMountTable(sources.root + "/proc/self/mountinfo");
  if (home.empty() || !mountinfo) return;
  auto mount = mountHolding(platform::proc::mounts(mountinfo.value()), home);
  if (!mount) return;
  std::string fs = "the home folder's file system (" + mount->fsType + ")";
  if (mount->fsType == "ecryptfs") {
    doc["disk_encryption"] =
        "encrypted: the home folder is an eCryptfs folder over " +
        mount->source;
    return;
  }
  bool fscrypt = fscryptHome(sources, home);
  std::string dir = deviceFolder(sources.root, *mount);
  if (dir.empty() || !exists(dir)) {
    std::string where = fs + " comes from " + mount->source;
    doc["disk_encryption"] =
        fscrypt ? "encrypted with fscrypt (the home folder is encrypted by " +
                      fs + " itself); " + where
                : "not determined: " + where + ", not from a disk device";
    return;
  }
  int budget = kMaxDevices;
  Layer layer = describeDevice(sources.root, dir, 0, budget);
  std::string where = fs + " is on " + layer.text;
  std::string text;
  switch (layer.cover) {
    case Cover::all:
      text = "encrypted with dm-crypt (" + layer.crypt + ")" +
             (fscrypt ? " and fscrypt" : "") + ": " + where;
      break;
    case Cover::some:
      text = fscrypt
                 ? "encrypted with fscrypt (the home folder is encrypted "
                   "by its file system itself), and partly with dm-crypt (" +
                       layer.crypt + " under part of it only): " + where
                 : "partly encrypted (dm-crypt " + layer.crypt +
                       " under part of it only): " + where;
      break;
    case Cover::none:
      text = fscrypt
                 ? "encrypted with fscrypt (the home folder is encrypted "
                   "by its file system itself; no dm-crypt layer): " +
                       where
                 : "not encrypted (no dm-crypt layer, no fscrypt): " + where;
      break;
  }
  doc["disk_encryption"] = text;
}

std::optional<platform::proc::Mount> mountHolding(
    const std::vector<platform::proc::Mount>& mounts, std::string_view path) {
  const platform::proc::Mount* best = nullptr;
  for (const auto& m : mounts)
    if (base::isAtOrBelow(path, m.mountPoint) &&
        (!best || m.mountPoint.size() >= best->mountPoint.size()))
      best = &m;
  if (!best) return std::nullopt;
  return *best;
}

}  // namespace os
