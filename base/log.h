#pragma once
// The program's log: one file, opened for appending, created with mode 0600.
// Every line starts with the local date and time ("2026/12/16 17:04:05 ").
// When the file can't be opened every line is discarded without a message.
// Safe from several threads: each line is written whole, under one lock.

#include <cstdarg>
#include <mutex>
#include <string>

#include "base/unique_fd.h"

namespace base {

class Log {
 public:
  // A log that discards everything.
  Log() = default;
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // Opens `path`; on failure the log stays discarding. Returns whether it
  // opened. Only a regular file is written to. A named pipe, a device or a
  // folder in its place is left alone at once, and the log discards.
  bool open(const std::string& path);
  bool isOpen() const;

  // printf-style; a line end is added when the text lacks one.
  void printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

 private:
  mutable std::mutex mu_;
  UniqueFd fd_;  // guarded by mu_
};

}  // namespace base
