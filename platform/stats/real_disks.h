#pragma once
// The disks a person knows, chosen among the mounts of a Linux mountinfo
// text. A pure function over strings, safe from several threads.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/stats/stats.h"

namespace platform::proc {

// The disks a person knows, chosen from a mountinfo text by its fields alone.
// So nothing is asked of a file system that may hang.
//
// - "/" first, whatever its type (in a container it is an overlay);
// - then, in mount order, file systems on a block device ("/dev/..."). So there
//   is no pseudo, memory, overlay or network file system. Nothing comes through
//   FUSE but a block device's ("fuseblk"). There is no image: squashfs, as
//   snaps are mounted, or erofs. No type that `nodev` names. Those are
//   /proc/filesystems's "nodev" types; the part before a '.' counts for
//   "fuse.sshfs".
// - a bind mount of a part of a file system (its root not "/") is left out. A
//   btrfs subvolume mounted by name ("subvol=") is kept.
// - under /media and /run/media, removable media are mounted for each person.
//   Only those of `user` count.
// - each file system once, at its first mount. A mount point mounted over
//   counts by its last mount.
std::vector<Partition> realDisks(
    std::string_view text, const std::set<std::string, std::less<>>& nodev,
    std::string_view user);

}  // namespace platform::proc
