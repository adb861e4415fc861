// libFuzzer entry for the frame decoder: any bytes from the relay must be
// either ignored or decoded, never crash, and a decoded frame must write and
// read back as the same frame.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "client/main/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view message(reinterpret_cast<const char*>(data), size);
  if (agent::isPong(message)) return 0;
  auto f = agent::decodeFrame(message);
  if (!f) return 0;
  auto text = agent::encodeFrame(*f);
  if (!text.ok()) std::abort();
  auto back = agent::decodeFrame(text.value());
  if (!back || !(*back == *f)) std::abort();
  return 0;
}
