#include "base/secure_random.h"

#include <openssl/evp.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace base {

Result<std::string> secureRandomBytes(size_t n) {
  std::string out(n, '\0');
  size_t done = 0;
  // getentropy serves at most 256 bytes per call.
  while (done < n) {
    size_t chunk = std::min<size_t>(256, n - done);
    if (::getentropy(out.data() + done, chunk) != 0)
      return Error::io("secure random source: " + errnoText(errno));
    done += chunk;
  }
  return out;
}

Result<uint64_t> secureRandomBelow(uint64_t bound) {
  // Rejection sampling keeps the draw uniform for any bound.
  const uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
  for (;;) {
    auto bytes = secureRandomBytes(sizeof(uint64_t));
    if (!bytes.ok()) return bytes.error();
    uint64_t v = 0;
    for (unsigned char c : bytes.value()) v = (v << 8) | c;
    if (v < limit) return v % bound;
  }
}

std::string base64UrlNoPad(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

}  // namespace base
