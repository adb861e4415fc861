#pragma once
// The relay's wire format. One `frame` record serves both directions. It is
// written as compact JSON, its fields in declared order and empty ones left
// out. Keep-alive messages are the bare texts "ping" and "pong". A refused
// handshake stands for a close code. Pure functions over values: safe from
// several threads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace agent {

struct frame {
  std::string Type;
  std::string RID;
  std::string Name;
  // The exact JSON text of a call's arguments, never re-encoded; nullopt when
  // the key is absent.
  std::optional<std::string> Arguments;
  // A result frame's tool result; left out when absent or null.
  std::optional<json::Value> Result;
  int64_t Protocol = 0;
  std::string Version;
  std::string OS;
  std::string Arch;
  std::string Host;
  std::string Message;

  friend bool operator==(const frame&, const frame&) = default;
};

inline constexpr std::string_view kPing = "ping";
inline constexpr std::string_view kPong = "pong";

// One compact JSON object, its keys in the order of the record's fields. A
// field that is empty ("", 0, no result, no arguments) is left out, except
// `type`. Fails when the result holds what JSON can't (NaN) or the arguments
// are not one JSON value.
base::Result<std::string> encodeFrame(const frame& f);

// A relay message read as a frame. Keys match fields without regard to ASCII
// letter case. Unknown keys are ignored. Null leaves a field empty, but the
// arguments then hold the text null, as they hold any value. nullopt means the
// message is to be ignored whole. It is then not JSON, not an object, or has a
// field of the wrong JSON kind. Check for a pong first: "pong" is not JSON.
std::optional<frame> decodeFrame(std::string_view message);

// A `call` that can't be decoded only because some of its text is not valid
// UTF-8. That is raw bytes that are not, or a \u escape of a lone UTF-16
// surrogate. When its type and request id are intact, the call is answered with
// an error. Its tool never runs, since its text can't be read as sent.
// Otherwise nothing is answered, as for any message that is not a frame.
struct DamagedCall {
  // `Type` "call", the request id, and the tool name with every damaged
  // part read as U+FFFD.
  frame call;
  // The text of the error result. It is "unknown tool: " and that name when the
  // name is damaged. Else it is "bad arguments: " and what is wrong.
  std::string error;
};
// nullopt when the message is anything else, or when its type or request id
// is damaged.
std::optional<DamagedCall> decodeDamagedCall(std::string_view message);

// A keep-alive answer: exactly the 4 bytes "pong", text or binary.
inline bool isPong(std::string_view message) {
  return message == kPong;
}

// The close code a refused handshake stands for: 4001 for HTTP 401, 4003 for
// 403, 4026 for 426. Every other status gives 0, a plain failure.
int refusalCloseCode(int httpStatus);

}  // namespace agent
