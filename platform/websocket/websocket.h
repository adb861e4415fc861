#pragma once
// The WebSocket client the relay session speaks through. It can dial with extra
// request headers and read one whole message. It can write one text message as
// a single frame, close with a code and a reason, or drop the link at once. No
// subprotocol and no compression are ever negotiated. `wss` and `https`
// addresses use TLS (SNI set). The operating system judges the peer's chain for
// the host of the address (chain_trust.h). `ws` and `http` use plain TCP.
//
// A connection is safe from several threads. One thread reads while others
// write, close, or drop the link; writes are made one at a time inside.
// Everything that may wait takes a context. When it ends during an operation,
// the link is dropped and the operation fails with the context's error.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace platform {

class ChainTrust;  // chain_trust.h

using Headers = std::vector<std::pair<std::string, std::string>>;

class WebSocket {
 public:
  struct Message {
    bool binary = false;
    std::string data;
  };

  virtual ~WebSocket() = default;

  // The largest incoming message accepted, in bytes. A larger one fails the
  // read. The client then closes the link with code 1009 and the reason "read
  // limited at <limit + 1> bytes".
  virtual void setReadLimit(size_t bytes) = 0;

  // The next whole message. After the peer's close frame the failure has kind
  // `closed`. It carries the peer's code in `code` (1005 when the frame had
  // none). The client has then answered with the same code and reason. The
  // client may itself close for a message over the limit or a protocol
  // violation. The failure then carries the code it sent (1009, 1002, 1007).
  // Protocol pings are answered while a read is waiting.
  virtual base::Result<Message> read(const base::Context& ctx) = 0;

  // Sends `text` whole as one text frame.
  virtual base::Status writeText(const base::Context& ctx,
                                 std::string_view text) = 0;

  // Sends a close frame, waits for the peer's close frame (at most the
  // close wait of the dialer's options), then drops the link. A read waiting
  // on another thread then fails. Closing a link that is already closing or
  // dropped sends nothing.
  virtual base::Status close(const base::Context& ctx, int code,
                             std::string_view reason) = 0;

  // Drops the link without a close frame; a waiting read or write fails.
  // Harmless on a link that has already failed or been closed.
  virtual void closeNow() = 0;
};

// The outcome of a dial: the connection, or the failure. A failure holds the
// HTTP status of the peer's answer to the handshake when it did answer.
struct DialResult {
  std::shared_ptr<WebSocket> conn;  // null when the dial failed
  base::Error error;                // the failure when conn is null
  int status = 0;                   // 0 when no answer was read
};

class WebSocketDialer {
 public:
  virtual ~WebSocketDialer() = default;
  // Opens a connection to `url`, sending `headers` with the handshake
  // request. The context bounds the whole dial: name lookup, TCP, TLS and
  // the handshake.
  virtual DialResult dial(const base::Context& ctx, std::string_view url,
                          const Headers& headers) = 0;
};

struct WebSocketOptions {
  // How long a close waits for the peer's close frame (ours, or the answer
  // to the peer's) before the link is dropped.
  std::chrono::milliseconds closeWait{5000};
  // The incoming limit a new connection starts with.
  size_t readLimit = 1048576;
  // The judge of the peer's certificate chain. Null means the system's
  // (`newSystemChainTrust`), made with the dialer. It is asked after the TLS
  // handshake, on a thread of its own. The dial's context still ends the wait
  // for it (detached_judge.h).
  std::shared_ptr<ChainTrust> chainTrust;
};

// The real client. A dial whose peer's chain is not trusted for the host fails
// before anything of the client's own is sent (the request and its headers).
// Its error is "websocket: tls handshake: certificate verify failed: " and the
// reason (`verifyFailureText`).
std::unique_ptr<WebSocketDialer> newWebSocketDialer(
    WebSocketOptions options = {});

// A failure that carries a close code: "websocket: close 4001" with ": " and
// the reason after it when there is one.
base::Error closeError(int code, std::string_view reason);

}  // namespace platform
