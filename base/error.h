#pragma once
// Errors as values. `Error` carries a kind that code can branch on and the
// exact message a caller may show. `Result<T>` holds either a value or an
// Error, and `Status` is `Result<void>`. Nothing in this program throws across
// a boundary. Plain value types: copy freely, one thread at a time per object.

#include <cassert>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace base {

enum class ErrorKind {
  canceled,
  deadline,
  notFound,
  invalid,
  io,
  command,
  closed,
};

struct Error {
  ErrorKind kind = ErrorKind::io;
  std::string message;
  // A close code reported by a peer (WebSocket close frames, refused
  // handshakes mapped to codes); 0 when there is none.
  int code = 0;
  // The system's error number when a system call failed (osError); 0
  // otherwise. Callers branch on it: a link, another mount, no such call.
  int errnum = 0;

  static Error canceled() { return {ErrorKind::canceled, "context canceled"}; }
  static Error deadline() {
    return {ErrorKind::deadline, "context deadline exceeded"};
  }
  static Error invalid(std::string m) {
    return {ErrorKind::invalid, std::move(m)};
  }
  static Error io(std::string m) { return {ErrorKind::io, std::move(m)}; }
  static Error notFound(std::string m) {
    return {ErrorKind::notFound, std::move(m)};
  }

  const std::string& text() const { return message; }
  friend bool operator==(const Error&, const Error&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const Error& e) {
  return os << "Error(" << static_cast<int>(e.kind) << ", \"" << e.message
            << "\"" << (e.code ? ", code " + std::to_string(e.code) : "")
            << ")";
}

// The error text of errno as people read it in this program's messages:
// lower-case first letter ("no such file or directory").
std::string errnoText(int err);

// The error of a failed system call, "what: errnoText(err)". Its kind is
// notFound when nothing is there (ENOENT, and ESRCH for a process), else io.
// `err` is kept as its errnum. The one converter at the system boundary.
Error osError(std::string_view what, int err);

// The errno value of `e` for code that still branches on one: its errnum,
// ETIMEDOUT when a context ended, EIO otherwise.
int errnoOf(const Error& e);

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error error) : v_(std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T valueOr(T fallback) const { return ok() ? std::get<0>(v_) : fallback; }

  const Error& error() const {
    assert(!ok());
    return std::get<1>(v_);
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : err_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const {
    assert(failed_);
    return err_;
  }

 private:
  Error err_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace base
