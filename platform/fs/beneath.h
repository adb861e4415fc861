#pragma once
// The file-system facility's confined opens: a folder below a folder already
// open, with no symbolic link followed in any component of the path. A path
// that was checked and then had one of its folders swapped for a link fails
// instead of leading elsewhere. The walk opens its folders this way from the
// home folder. The Trash step finds its files again this way after the
// question.
//
// The system call differs between systems (beneath_linux.cc,
// beneath_darwin.cc). The component-by-component form here serves where the
// kernel has no call of its own. Paths longer than the system looks up in one
// call are opened a piece at a time here. Pure functions of their arguments and
// the file system: safe from several threads.

#include <cstddef>
#include <string_view>

#include "base/error.h"
#include "base/unique_fd.h"

namespace platform {

// A folder opened, or the error of the open (base::osError: its errnum is
// the system's, which callers branch on).
using FdResult = base::Result<base::UniqueFd>;

// The flags every folder is opened with here: read-only, a folder, the last
// component not followed.
int folderOpenFlags();

// Opens the folder at the relative path `rel` ("a/b"; empty or "." for the
// folder itself) below the folder open at `baseFd`. It follows no link in any
// component and never leaves that folder. An absolute path or a ".." component
// is refused. A path may have any length. One longer than the system takes
// (PATH_MAX) is opened a piece at a time, with at most two descriptors open at
// once. Gives a new descriptor, or the error. The error is ELOOP (or ENOTDIR)
// where a component is a link, and EXDEV for an absolute path or "..".
// Otherwise it is the system's error.
FdResult openFolderBeneath(int baseFd, std::string_view rel);

// The same, never crossing into another mount. EXDEV where a component of
// `rel` is a mount point: a disk, or another view of the same disk such as a
// bind mount. ENOSYS where the system can't tell; then the device numbers
// are all there is to compare.
FdResult openFolderBeneathOnMount(int baseFd, std::string_view rel);

// Opens the folder `name` (one component) in the folder open at `dirFd`, as
// openFolderBeneathOnMount does. It skips the checks and copies a path needs:
// it is the walk's way into each folder.
FdResult openFolderOnSameMount(int dirFd, const char* name);

// The same as openFolderBeneath, opening one component after another with
// O_NOFOLLOW.
FdResult openFolderStepwise(int baseFd, std::string_view rel);

// Whether every folder on one mount of the file system holding the folder open
// at `fd` reports the same device number. Then a folder opened with
// openFolderOnSameMount from a folder on the home folder's device is on that
// device too. The walk then reads no status to know it. Known for ext4, XFS and
// tmpfs on Linux; false elsewhere. btrfs gives each subvolume a device number
// of its own, and macOS is not asked.
bool oneDevicePerMount(int fd);

// Whether `rel` is absolute, or has a ".." component or a NUL byte, which no
// lookup below the base folder may have.
bool leavesBase(std::string_view rel);

// Where a path longer than `limit` bytes is cut for a lookup: at the last "/"
// within the first `limit` bytes. It is 0 when the first component alone is
// longer, and the whole length when the path is not longer.
size_t lookupPiece(std::string_view rel, size_t limit);

// Per system: one lookup of `rel`, shorter than PATH_MAX and without "..",
// as openFolderBeneath (or, with `sameMount`, openFolderBeneathOnMount)
// does.
FdResult openFolderInOneLookup(int baseFd, std::string_view rel,
                               bool sameMount);

}  // namespace platform
