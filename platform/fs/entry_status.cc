#include "platform/fs/entry_status.h"

namespace platform {
namespace {

// Linux names the modification time st_mtim, macOS st_mtimespec.
template <typename Stat>
const timespec& modTime(const Stat& st) {
  if constexpr (requires(const Stat& s) { s.st_mtim; }) {
    return st.st_mtim;
  } else {
    return st.st_mtimespec;
  }
}

}  // namespace

EntryStatus entryStatusOf(const struct stat& st, uint64_t mount) {
  const timespec& m = modTime(st);
  return EntryStatus{static_cast<int64_t>(st.st_size),
                     static_cast<int64_t>(st.st_dev),
                     static_cast<int64_t>(m.tv_sec),
                     static_cast<int64_t>(m.tv_nsec),
                     S_ISDIR(st.st_mode),
                     S_ISLNK(st.st_mode),
                     mount};
}

}  // namespace platform
