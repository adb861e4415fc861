#pragma once
// The parts of a WebSocket address the dial needs. Pure functions: safe from
// several threads.

#include <string>
#include <string_view>

#include "base/error.h"

namespace platform {

struct WebSocketAddress {
  bool tls = false;
  std::string host;        // without the brackets of an IPv6 literal
  std::string port;        // given, or the scheme's default
  std::string hostHeader;  // the authority as written, for the Host header
  std::string target;      // path and query; "/" when the address has none
};

// `ws` and `http` mean plain TCP (port 80), `wss` and `https` TLS (port 443),
// in any letter case. Other schemes, user information, an empty host or a
// port outside 1 to 65535 fail. A fragment is dropped.
base::Result<WebSocketAddress> parseWebSocketAddress(std::string_view url);

}  // namespace platform
