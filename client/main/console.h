#pragma once
// Console output. Every print goes out whole, under one lock, so texts from
// the console loop, a tool's question and the connection notices never
// interleave mid-line. Safe from several threads.
//
// A console made with `capture()` keeps what is printed in memory instead,
// for tests, and lets them wait until a text has appeared.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

namespace agent {

class Console {
 public:
  // Writes to the file descriptor (standard output by default).
  explicit Console(int fd = 1) : fd_(fd) {}
  static Console capture() { return Console(-1); }
  Console(Console&& other) noexcept : fd_(other.fd_) {}
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  void print(std::string_view text);
  void printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

  // Captured output so far.
  std::string captured() const;
  // Waits until the captured output contains `needle`; false on time-out.
  bool waitFor(std::string_view needle, std::chrono::milliseconds limit) const;

 private:
  const int fd_;
  mutable std::mutex mu_;
  mutable std::condition_variable grew_;
  std::string text_;  // captured output; guarded by mu_
};

}  // namespace agent
