#include "platform/stats/real_disks.h"

#include "base/path_below.h"
#include "platform/stats/proc_parse.h"

namespace platform::proc {
namespace {

// Types that are never a disk of this computer, even when /proc/filesystems
// can't be read or a source names a device. They are network file systems,
// memory and pseudo file systems, images and automount points. A look at an
// automount point would mount it.
bool neverADisk(std::string_view type) {
  static constexpr std::string_view kTypes[] = {
      "9p",       "afs",   "autofs",   "ceph",      "cifs",   "coda",
      "davfs",    "erofs", "fuse",     "glusterfs", "lustre", "ncpfs",
      "nfs",      "nfs4",  "overlay",  "ramfs",     "smb3",   "smbfs",
      "squashfs", "tmpfs", "devtmpfs", "proc",      "sysfs"};
  if (type.starts_with("fuse.")) return true;
  for (std::string_view t : kTypes)
    if (type == t) return true;
  return false;
}

bool hasOption(std::string_view options, std::string_view option) {
  while (!options.empty()) {
    const size_t comma = options.find(',');
    if (options.substr(0, comma) == option) return true;
    if (comma == std::string_view::npos) break;
    options.remove_prefix(comma + 1);
  }
  return false;
}

// Whether the mount shows its file system whole, not a bind mount of one of its
// folders (or files). A btrfs subvolume mounted by name counts as whole.
bool wholeFileSystem(const Mount& m) {
  if (m.root == "/") return true;
  return m.fsType == "btrfs" && hasOption(m.superOptions, "subvol=" + m.root);
}

// Whether a mount point under the folders of removable media belongs to
// `user`; every other mount point does.
bool ownMedia(std::string_view mountPoint, std::string_view user) {
  for (std::string_view media : {"/media", "/run/media"}) {
    if (!base::isAtOrBelow(mountPoint, media)) continue;
    return !user.empty() && base::isBelow(mountPoint, std::string(media) + "/" +
                                                          std::string(user));
  }
  return true;
}

bool isDisk(const Mount& m, const std::set<std::string, std::less<>>& nodev,
            std::string_view user) {
  return m.source.starts_with("/dev/") && !neverADisk(m.fsType) &&
         !nodev.count(
             std::string_view(m.fsType).substr(0, m.fsType.find('.'))) &&
         wholeFileSystem(m) && ownMedia(m.mountPoint, user);
}

}  // namespace

std::vector<Partition> realDisks(
    std::string_view text, const std::set<std::string, std::less<>>& nodev,
    std::string_view user) {
  std::vector<Mount> all = mounts(text);
  // A mount point mounted over shows its last mount.
  std::set<std::string_view> later;
  std::vector<bool> hidden(all.size());
  for (size_t i = all.size(); i-- > 0;)
    hidden[i] = !later.insert(all[i].mountPoint).second;

  std::vector<Partition> disks;
  std::set<std::string_view> devices;
  for (size_t i = 0; i < all.size(); ++i) {
    if (hidden[i] || all[i].mountPoint != "/") continue;
    devices.insert(all[i].device);
    disks.push_back({all[i].source, all[i].mountPoint, all[i].fsType});
  }
  for (size_t i = 0; i < all.size(); ++i) {
    const Mount& m = all[i];
    if (hidden[i] || m.mountPoint == "/" || !isDisk(m, nodev, user)) continue;
    if (!devices.insert(m.device).second) continue;
    disks.push_back({m.source, m.mountPoint, m.fsType});
  }
  return disks;
}

}  // namespace platform::proc
