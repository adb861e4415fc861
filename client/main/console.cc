#include "client/main/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace agent {

void Console::print(std::string_view text) {
  std::lock_guard<std::mutex> g(mu_);
  if (fd_ < 0) {
    text_.append(text);
    grew_.notify_all();
    return;
  }
  while (!text.empty()) {
    ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed terminal: nothing more can be shown
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void Console::printf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  int len = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (len > 0) {
    std::vector<char> buf(static_cast<size_t>(len) + 1);
    std::vsnprintf(buf.data(), buf.size(), fmt, args);
    print(std::string_view(buf.data(), static_cast<size_t>(len)));
  }
  va_end(args);
}

std::string Console::captured() const {
  std::lock_guard<std::mutex> g(mu_);
  return text_;
}

bool Console::waitFor(std::string_view needle,
                      std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mu_);
  return grew_.wait_for(
      lock, limit, [&] { return text_.find(needle) != std::string::npos; });
}

}  // namespace agent
