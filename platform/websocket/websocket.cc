#include "platform/websocket/websocket.h"

#include <openssl/ssl.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cctype>
#include <functional>
#include <future>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "platform/memory/memory.h"
#include "platform/websocket/address.h"
#include "platform/websocket/chain_trust.h"
#include "platform/websocket/detached_judge.h"

namespace platform {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Library error texts start with a capital ("Connection refused"); the
// program's messages use the lower-case form after a colon.
std::string errorText(const error_code& ec) {
  std::string text = ec.message();
  if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
      std::islower(static_cast<unsigned char>(text[1]))) {
    text[0] =
        static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

base::Error failure(const std::string& what, const error_code& ec) {
  return base::Error::io("websocket: " + what + ": " + errorText(ec));
}

base::Error connectionClosed() {
  return base::Error::io("websocket: connection closed");
}

// The stream layer under the WebSocket: plain TCP or TLS, chosen per
// connection. It also watches the client's outgoing close frames. The
// WebSocket library answers a peer's close frame with the peer's code but
// without its reason. A close must be answered with both. So the one answer
// frame is rewritten here with the peer's payload, masked with the same key.
class Wire {
 public:
  using executor_type = tcp::socket::executor_type;
  using next_layer_type = ssl::stream<tcp::socket>;

  Wire(asio::io_context& io, ssl::context& context) : tls_(io, context) {}

  executor_type get_executor() { return tls_.get_executor(); }
  next_layer_type& next_layer() { return tls_; }
  tcp::socket& socket() { return tls_.next_layer(); }

  bool tls = false;
  // The payload of the peer's close frame, set until it has been echoed.
  std::optional<std::string> echo;
  // The payload of a close with code 1009 for a message over the limit. The
  // library makes that close itself when a frame header announces more than the
  // limit. It sends the code alone; this reason goes with it.
  std::string overLimitPayload;
  // The code of the close frame this client sent; 0 before it sent one.
  int sentCode = 0;
  // Called on the io thread whenever a close frame goes out.
  std::function<void()> onCloseSent;

  template <class Buffers, class Handler>
  void async_read_some(const Buffers& buffers, Handler&& handler) {
    if (tls)
      tls_.async_read_some(buffers, std::forward<Handler>(handler));
    else
      socket().async_read_some(buffers, std::forward<Handler>(handler));
  }

  template <class Buffers, class Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler) {
    size_t size = asio::buffer_size(buffers);
    // A masked close frame is 6 bytes of header and mask key plus at most
    // 125 bytes of payload.
    if (size >= 6 && size <= 131) {
      auto frame = std::make_shared<std::string>(size, '\0');
      asio::buffer_copy(asio::buffer(*frame), buffers);
      if (isCloseFrame(*frame)) {
        if (echo) {
          *frame = withPayload(*frame, *std::exchange(echo, {}));
        } else if (size == 8 && codeOf(*frame) == 1009 &&
                   !overLimitPayload.empty()) {
          *frame = withPayload(*frame, overLimitPayload);
        }
        sentCode = codeOf(*frame);
        if (onCloseSent) onCloseSent();
        auto done = [frame, size, h = std::forward<Handler>(handler)](
                        error_code ec, size_t) mutable {
          h(ec, ec ? 0 : size);
        };
        if (tls)
          asio::async_write(tls_, asio::buffer(*frame), std::move(done));
        else
          asio::async_write(socket(), asio::buffer(*frame), std::move(done));
        return;
      }
    }
    if (tls)
      tls_.async_write_some(buffers, std::forward<Handler>(handler));
    else
      socket().async_write_some(buffers, std::forward<Handler>(handler));
  }

 private:
  static bool isCloseFrame(const std::string& f) {
    auto b0 = static_cast<unsigned char>(f[0]);
    auto b1 = static_cast<unsigned char>(f[1]);
    return b0 == 0x88 && (b1 & 0x80) != 0 && f.size() == 6u + (b1 & 0x7f);
  }

  static int codeOf(const std::string& f) {
    if (f.size() < 8) return 0;
    auto byte = [&f](size_t i) {
      return static_cast<unsigned char>(f[6 + i] ^ f[2 + i]);
    };
    return byte(0) << 8 | byte(1);
  }

  static std::string withPayload(const std::string& f,
                                 const std::string& payload) {
    std::string out;
    out.push_back(f[0]);
    out.push_back(static_cast<char>(0x80 | payload.size()));
    out.append(f, 2, 4);
    for (size_t i = 0; i < payload.size(); ++i)
      out.push_back(static_cast<char>(payload[i] ^ f[2 + i % 4]));
    return out;
  }

  next_layer_type tls_;
};

// Found by the WebSocket library through argument-dependent lookup.
template <class Handler>
void async_teardown(beast::role_type role, Wire& wire, Handler&& handler) {
  if (wire.tls)
    beast::async_teardown(role, wire.next_layer(),
                          std::forward<Handler>(handler));
  else
    websocket::async_teardown(role, wire.socket(),
                              std::forward<Handler>(handler));
}

// The close payload as it travels: the code in network order, then the
// reason; empty when the frame carried no code.
std::string closePayload(const websocket::close_reason& r) {
  if (r.code == websocket::close_code::none) return {};
  std::string p;
  p.push_back(static_cast<char>(r.code >> 8));
  p.push_back(static_cast<char>(r.code & 0xff));
  p.append(r.reason.data(), r.reason.size());
  return p;
}

// One connection. All library work runs on the connection's own io thread;
// each public operation posts its work there and waits for the outcome. A
// context that ends during an operation drops the link from the io thread,
// which fails whatever is pending. The public operations must never run on
// the io thread itself.
class Link final : public WebSocket {
 public:
  Link(std::shared_ptr<ssl::context> tls, std::shared_ptr<DetachedJudge> judge,
       const WebSocketOptions& options)
      : work_(asio::make_work_guard(io_)),
        tlsContext_(std::move(tls)),
        judge_(std::move(judge)),
        options_(options),
        limit_(options.readLimit),
        resolver_(io_),
        closeTimer_(io_),
        ws_(io_, *tlsContext_) {
    ws_.next_layer().onCloseSent = [this] { armCloseTimer(); };
    thread_ = std::thread([this] { runIo(); });
  }

  ~Link() override {
    asio::post(io_, [this] { drop(); });
    work_.reset();
    thread_.join();
  }

  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  base::Status dial(const base::Context& ctx, const WebSocketAddress& address,
                    const Headers& headers, int* status) {
    address_ = address;
    headers_ = headers;
    base::Status st = await<base::Status>(
        ctx, [this](Done<base::Status> done) { resolve(std::move(done)); });
    *status = status_;
    return st;
  }

  void setReadLimit(size_t bytes) override { limit_ = bytes; }

  base::Result<Message> read(const base::Context& ctx) override {
    std::lock_guard<std::mutex> one(readMu_);
    size_t limit = limit_;
    // Made here rather than on the io thread, where a failed allocation
    // would cost the link.
    std::string overLimit = closePayload(websocket::close_reason(
        websocket::close_code::too_big, overLimitReason(limit)));
    return await<base::Result<Message>>(
        ctx, [this, limit, overLimit = std::move(overLimit)](
                 Done<base::Result<Message>> done) mutable {
          auto op = std::make_shared<ReadOp>();
          op->limit = limit;
          // The library checks each frame header against the limit. So a header
          // that announces more fails the read at once. The read is not left
          // waiting for a payload that never ends.
          ws_.read_message_max(limit);
          ws_.next_layer().overLimitPayload = std::move(overLimit);
          op->done = std::move(done);
          readSome(std::move(op));
        });
  }

  base::Status writeText(const base::Context& ctx,
                         std::string_view text) override {
    std::lock_guard<std::mutex> one(writeMu_);
    return await<base::Status>(ctx, [this, text](Done<base::Status> done) {
      if (dropped_) return done(connectionClosed());
      ws_.async_write(asio::buffer(text.data(), text.size()),
                      [this, done](error_code ec, size_t) {
                        if (!ec) return done({});
                        done(dropped_ || !ws_.is_open() ? connectionClosed()
                                                        : failure("write", ec));
                      });
    });
  }

  base::Status close(const base::Context& ctx, int code,
                     std::string_view reason) override {
    if (reason.size() > 123)
      return base::Error::invalid("websocket: close reason over 123 bytes");
    std::string why(reason);
    return await<base::Status>(ctx, [this, code, why](Done<base::Status> done) {
      startClose(code, why, [done](error_code ec) {
        done(ec ? failure("close", ec) : base::Status());
      });
    });
  }

  void closeNow() override {
    asio::post(io_, [this] { drop(); });
  }

 private:
  template <class R>
  using Done = std::function<void(R)>;

  struct ReadOp {
    size_t limit = 0;
    size_t total = 0;
    beast::flat_buffer buffer;
    Done<base::Result<Message>> done;
  };

  // Runs `start` on the io thread and waits for the outcome it reports.
  template <class R, class Start>
  R await(const base::Context& ctx, Start start) {
    auto outcome = std::make_shared<std::promise<R>>();
    std::future<R> future = outcome->get_future();
    asio::post(io_, [start = std::move(start), outcome]() mutable {
      start([outcome](R r) { outcome->set_value(std::move(r)); });
    });
    {
      base::CancelCallback onEnd(
          ctx, [this] { asio::post(io_, [this] { drop(); }); });
      future.wait();
    }
    std::optional<R> r;
    try {
      r = future.get();
    } catch (const std::future_error&) {
      // The operation's handler was lost to a failed allocation on the io
      // thread, which then dropped the link.
      return outOfMemory();
    }
    if (!r->ok() && ctx.done()) return *ctx.err();
    return std::move(*r);
  }

  static base::Error outOfMemory() {
    return base::Error::io("websocket: out of memory");
  }

  // The io thread. A handler that can't allocate what it needs leaves the link
  // in a state nobody knows. So the link is dropped, which fails every
  // operation still pending. The thread goes on serving the drop.
  void runIo() {
    for (;;) {
      try {
        io_.run();
        return;
      } catch (const std::bad_alloc&) {
        drop();
      }
    }
  }

  // --- dial, on the io thread ---

  void resolve(Done<base::Status> done) {
    resolver_.async_resolve(
        address_.host, address_.port,
        [this, done](error_code ec, const tcp::resolver::results_type& found) {
          if (ec) return done(failure("lookup " + address_.host, ec));
          connect(found, done);
        });
  }

  void connect(const tcp::resolver::results_type& found,
               Done<base::Status> done) {
    asio::async_connect(
        ws_.next_layer().socket(), found,
        [this, done](error_code ec, const tcp::endpoint&) {
          if (ec) {
            return done(
                failure("dial " + address_.host + ":" + address_.port, ec));
          }
          if (address_.tls) return secure(done);
          handshake(done);
        });
  }

  void secure(Done<base::Status> done) {
    Wire& wire = ws_.next_layer();
    wire.tls = true;
    SSL* ssl = wire.next_layer().native_handle();
    error_code ipError;
    asio::ip::make_address(address_.host, ipError);
    // SNI carries names only, never address literals.
    if (ipError) SSL_set_tlsext_host_name(ssl, address_.host.c_str());
    // The handshake gathers what the server shows of itself; the system's
    // judge decides on it afterwards (chain_trust.h).
    peerCheck_ = PeerCheck{};
    peerCheck_.host = address_.host;
    setPeerCheck(ssl, &peerCheck_);
    wire.next_layer().set_verify_mode(ssl::verify_peer);
    wire.next_layer().async_handshake(
        ssl::stream_base::client, [this, done](error_code ec) {
          if (ec) return done(failure("tls handshake", ec));
          judge(done);
        });
  }

  // Nothing goes out before the verdict. The judge works on a thread of its
  // own, so this thread stays free for the drop that the dial's context
  // posts when it ends. The drop then fails the dial. A verdict that comes
  // later finds nobody waiting.
  void judge(Done<base::Status> done) {
    if (dropped_) return done(connectionClosed());
    verdictWait_ = std::move(done);
    evaluation_ = judge_->start(
        peerEvidence(ws_.next_layer().next_layer().native_handle(), peerCheck_),
        [this](ChainVerdict verdict) {
          // Runs while the evaluation is not abandoned, which drop() does
          // before this link and its io_context go.
          asio::post(io_, [this, verdict = std::move(verdict)]() mutable {
            onVerdict(std::move(verdict));
          });
        });
  }

  void onVerdict(ChainVerdict verdict) {
    if (!verdictWait_) return;  // dropped while the judge worked
    Done<base::Status> done = std::exchange(verdictWait_, nullptr);
    evaluation_.reset();
    if (!verdict.trusted()) {
      return done(base::Error::io(
          "websocket: tls handshake: certificate verify failed: " +
          verifyFailureText(verdict)));
    }
    handshake(done);
  }

  void handshake(Done<base::Status> done) {
    ws_.set_option(websocket::stream_base::decorator(
        [headers = headers_](websocket::request_type& req) {
          req.set(http::field::connection, "Upgrade");
          for (const auto& [name, value] : headers) req.set(name, value);
        }));
    response_.result(http::status::unknown);
    ws_.async_handshake(
        response_, address_.hostHeader, address_.target,
        [this, done](error_code ec) {
          // The status is known when an answer was read: on success and on
          // the WebSocket checks of the answer.
          const auto& checks =
              websocket::make_error_code(websocket::error::upgrade_declined)
                  .category();
          if (!dropped_ && (!ec || ec.category() == checks))
            status_ = static_cast<int>(response_.result_int());
          if (ec == websocket::error::upgrade_declined) {
            return done(base::Error::io("websocket: bad handshake (HTTP " +
                                        std::to_string(status_) + ")"));
          }
          if (ec) return done(failure("handshake", ec));
          ws_.auto_fragment(false);
          ws_.text(true);
          ws_.control_callback(
              [this](websocket::frame_type kind, beast::string_view) {
                if (kind == websocket::frame_type::close) onPeerClose();
              });
          done({});
        });
  }

  // --- reading, on the io thread ---

  void readSome(std::shared_ptr<ReadOp> op) {
    // One byte more than the limit is enough to know it was passed.
    size_t room = op->limit + 1 - op->total;
    ws_.async_read_some(op->buffer, room, [this, op](error_code ec, size_t n) {
      if (ec) return op->done(readFailure(ec, op->limit));
      op->total += n;
      if (op->total > op->limit) return closeOverLimit(op);
      if (!ws_.is_message_done()) return readSome(op);
      op->done(Message{ws_.got_binary(),
                       beast::buffers_to_string(op->buffer.data())});
    });
  }

  static std::string overLimitReason(size_t limit) {
    return "read limited at " + std::to_string(limit + 1) + " bytes";
  }

  void closeOverLimit(std::shared_ptr<ReadOp> op) {
    std::string reason = overLimitReason(op->limit);
    base::Error e = closeError(1009, reason);
    startClose(1009, reason, [op, e](error_code) { op->done(e); });
  }

  base::Error readFailure(const error_code& ec, size_t limit) {
    if (ec == websocket::error::message_too_big)
      return closeError(1009, overLimitReason(limit));
    const websocket::close_reason& peer = ws_.reason();
    if (peer.code != websocket::close_code::none)
      return closeError(peer.code,
                        std::string(peer.reason.data(), peer.reason.size()));
    if (ec == websocket::error::closed) return closeError(1005, "");
    int sent = ws_.next_layer().sentCode;
    if (sent != 0 && !closeStarted_) {
      // The library failed the link itself (a protocol violation, invalid
      // text) and said so with this code.
      return closeError(sent, errorText(ec));
    }
    if (dropped_) return connectionClosed();
    return failure("read", ec);
  }

  // --- closing, on the io thread ---

  void startClose(int code, const std::string& reason,
                  std::function<void(error_code)> done) {
    if (dropped_ || closeStarted_ || !ws_.is_open()) {
      // A close is already under way or over: wait for nothing more.
      return done({});
    }
    closeStarted_ = true;
    armCloseTimer();
    ws_.async_close(websocket::close_reason(
                        static_cast<websocket::close_code>(code), reason),
                    [this, done](error_code ec) {
                      drop();
                      done(ec == asio::error::eof ? error_code() : ec);
                    });
  }

  void onPeerClose() { ws_.next_layer().echo = closePayload(ws_.reason()); }

  // Bounds the wait for the peer's close frame, or for the peer to end the
  // connection after ours. The library itself waits without a limit.
  void armCloseTimer() {
    if (closeTimerArmed_) return;
    closeTimerArmed_ = true;
    closeTimer_.expires_after(options_.closeWait);
    closeTimer_.async_wait([this](error_code ec) {
      if (!ec) drop();
    });
  }

  void drop() {
    if (dropped_) return;
    dropped_ = true;
    error_code ignored;
    resolver_.cancel();
    closeTimer_.cancel();
    if (evaluation_) {
      evaluation_->abandon();
      evaluation_.reset();
    }
    if (verdictWait_) std::exchange(verdictWait_, nullptr)(connectionClosed());
    tcp::socket& socket = beast::get_lowest_layer(ws_);
    socket.cancel(ignored);
    socket.close(ignored);
  }

  // Declared first so that it is destroyed last.
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  const std::shared_ptr<ssl::context> tlsContext_;
  const std::shared_ptr<DetachedJudge> judge_;
  const WebSocketOptions options_;
  std::atomic<size_t> limit_;
  std::mutex readMu_;   // one read at a time
  std::mutex writeMu_;  // one write at a time

  // Touched only on the io thread (and by dial() before and after the io
  // thread ran its part, ordered by the promise).
  WebSocketAddress address_;
  Headers headers_;
  tcp::resolver resolver_;
  asio::steady_timer closeTimer_;
  websocket::stream<Wire, false> ws_;
  websocket::response_type response_;
  PeerCheck peerCheck_;
  // While the judge works: the dial's outcome, and the evaluation.
  Done<base::Status> verdictWait_;
  std::shared_ptr<DetachedJudge::Evaluation> evaluation_;
  int status_ = 0;
  bool dropped_ = false;
  bool closeStarted_ = false;
  bool closeTimerArmed_ = false;

  std::thread thread_;
};

// Evaluations of one dialer that may run at once. One that hangs past its dial
// goes on alone. This many mean a judge that doesn't answer, and a dial beyond
// them fails at once.
constexpr int kMaxTrustEvaluations = 4;

class BeastDialer final : public WebSocketDialer {
 public:
  explicit BeastDialer(const WebSocketOptions& options)
      : options_(options),
        tlsStart_(startSystemTls()),
        tls_(std::make_shared<ssl::context>(ssl::context::tls_client)),
        judge_(std::make_shared<DetachedJudge>(
            options.chainTrust
                ? options.chainTrust
                : std::shared_ptr<ChainTrust>(newSystemChainTrust()),
            kMaxTrustEvaluations)) {
    error_code ignored;
    tlsSetup_ =
        tlsStart_.ok() ? useChainTrust(tls_->native_handle()) : tlsStart_;
    tls_->set_verify_mode(ssl::verify_peer, ignored);
  }

  DialResult dial(const base::Context& ctx, std::string_view url,
                  const Headers& headers) override {
    auto address = parseWebSocketAddress(url);
    if (!address.ok()) return {nullptr, address.error(), 0};
    if (address.value().tls && !tlsSetup_.ok()) {
      return {
          nullptr,
          base::Error::io("websocket: tls setup: " + tlsSetup_.error().message),
          0};
    }
    auto link = std::make_shared<Link>(tls_, judge_, options_);
    int status = 0;
    base::Status st = link->dial(ctx, address.value(), headers, &status);
    // What the dial freed (the handshake's, the chain check's store) goes back.
    // Dials are rare, and the link may idle for hours after one.
    releaseFreeMemory();
    if (!st.ok()) return {nullptr, st.error(), status};
    return {std::move(link), {}, status};
  }

 private:
  const WebSocketOptions options_;
  // Before the context: OpenSSL starts as the system wants it.
  const base::Status tlsStart_;
  const std::shared_ptr<ssl::context> tls_;
  const std::shared_ptr<DetachedJudge> judge_;
  // How the TLS context took the trust hooks; a TLS dial fails unless ok.
  base::Status tlsSetup_;
};

}  // namespace

std::unique_ptr<WebSocketDialer> newWebSocketDialer(WebSocketOptions options) {
  return std::make_unique<BeastDialer>(options);
}

base::Error closeError(int code, std::string_view reason) {
  std::string message = "websocket: close " + std::to_string(code);
  if (!reason.empty()) message += ": " + std::string(reason);
  return base::Error{base::ErrorKind::closed, std::move(message), code};
}

}  // namespace platform
