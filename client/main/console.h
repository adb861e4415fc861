#pragma once
// Console output. Every print goes out whole, under one lock, so texts from
// the console loop, a tool's question and the connection notices never
// interleave mid-line. Safe from several threads.
//
// The relay's notices are outside text. Each is shown on one line, escaped
// and cut to the terminal's width. None is shown while a question waits for
// its answer: they are held and shown after it. So nothing the relay sends
// can stand between a question and its answer, or look like a part of it.
//
// A console made with `capture()` keeps what is printed in memory instead,
// for tests, and lets them wait until a text has appeared.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace agent {

// The width assumed when the output is not a terminal or can't tell its own.
inline constexpr size_t kDefaultColumns = 80;
// At most this many notices are held while a question waits; the rest are
// only counted.
inline constexpr size_t kMaxHeldNotices = 20;

// A notice as one console line, the line end included. It is indented by two
// spaces, escaped, and cut with "…" to fewer than `columns` columns. The last
// column stays free, so that no terminal wraps the line.
std::string noticeLine(std::string_view message, size_t columns);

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

  // Shows a relay's notice (an empty one shows nothing), or holds it while a
  // question waits.
  void notice(std::string_view message);
  // Prints a question; notices are held from the same moment on.
  void ask(std::string_view question);
  // Prints the end of the question (its answer, time-out or withdrawal),
  // then the notices held meanwhile.
  void answered(std::string_view text);

  // Captured output so far.
  std::string captured() const;
  // Waits until the captured output contains `needle`; false on time-out.
  bool waitFor(std::string_view needle, std::chrono::milliseconds limit) const;

 private:
  // Writes `text` out; mu_ must be held.
  void write(std::string_view text);
  // The terminal's width, or kDefaultColumns.
  size_t columns() const;

  const int fd_;
  mutable std::mutex mu_;
  mutable std::condition_variable grew_;
  std::string text_;  // captured output; guarded by mu_
  // Guarded by mu_: whether a question waits, the notice lines held
  // meanwhile, and how many more came.
  bool asking_ = false;
  std::vector<std::string> held_;
  size_t dropped_ = 0;
};

}  // namespace agent
