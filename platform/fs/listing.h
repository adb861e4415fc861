#pragma once
// The names in one folder, as the walk reads them: one read of the whole folder
// into reusable buffers. The system call differs between systems.
// listing_linux.cc reads the kernel's records directly; listing_posix.cc uses
// readdir and serves macOS. The walk sorts what either gives. One Listing
// belongs to one walk at one depth: not shared between threads.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct Listing {
  // Small, because a folder may hold tens of thousands of entries. A name
  // is at most 255 bytes on the systems served.
  struct Item {
    // The name's first eight bytes, the first one highest, zeros after a short
    // name. Names whose keys differ sort by their keys. So most sort without a
    // comparison of whole names.
    uint64_t key;
    uint32_t offset;  // of the name in `names`, which ends it with a NUL
    uint16_t len;
    uint8_t type;  // DT_* as the listing gives it; DT_UNKNOWN allowed
  };
  std::string names;
  std::vector<Item> items;

  std::string_view name(const Item& i) const {
    return {names.data() + i.offset, i.len};
  }
  const char* cName(const Item& i) const { return names.data() + i.offset; }
  void add(std::string_view name, unsigned char type) {
    if (name == "." || name == "..") return;
    uint64_t key = 0;
    if (name.size() >= 8) {
      std::memcpy(&key, name.data(), 8);
      if constexpr (std::endian::native == std::endian::little)
        key = __builtin_bswap64(key);
    } else {
      for (size_t i = 0; i < name.size(); ++i)
        key |= uint64_t{static_cast<unsigned char>(name[i])} << (56 - 8 * i);
    }
    items.push_back({key, static_cast<uint32_t>(names.size()),
                     static_cast<uint16_t>(name.size()), type});
    names.append(name).push_back('\0');
  }
};

// Replaces `out` with the entries of the folder open at `fd`, in the order
// the system gives them. `fd` stays open and usable for lookups relative to
// it; its read position is not kept. False when the folder can't be read.
bool readNames(int fd, Listing& out);

}  // namespace platform
