#pragma once
// The operating system's secure random source and the unpadded URL-safe
// Base64 form used for credentials. Safe from several threads.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// `n` bytes from the operating system's secure random source.
Result<std::string> secureRandomBytes(size_t n);

// A uniformly drawn integer in [0, bound) from the secure source; bound > 0.
Result<uint64_t> secureRandomBelow(uint64_t bound);

// RFC 4648 section 5 without "=" padding: 32 bytes give 43 characters.
std::string base64UrlNoPad(std::string_view bytes);

}  // namespace base
