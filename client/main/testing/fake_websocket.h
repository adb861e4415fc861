#pragma once
// Test support: a WebSocket connection and dialer in memory. The test plays
// the relay: it queues messages (or a failure) for the session to read and
// looks at what the session wrote. Safe from several threads.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/queue.h"
#include "platform/websocket/websocket.h"

namespace agent::testing {

class FakeWebSocket : public platform::WebSocket {
 public:
  // What the relay sends next: a message, or the failure a read then gives.
  void send(std::string text) {
    incoming_.put(Incoming{Message{false, std::move(text)}, {}});
  }
  void fail(base::Error e) { incoming_.put(Incoming{{}, std::move(e)}); }

  // Everything written so far, one text per message; and a wait for a count.
  std::vector<std::string> written() const {
    std::lock_guard<std::mutex> g(mu_);
    return written_;
  }
  bool waitWritten(size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mu_);
    return grew_.wait_for(lock, limit,
                          [&] { return written_.size() >= count; });
  }
  int closedWith() const {
    std::lock_guard<std::mutex> g(mu_);
    return closeCode_;
  }
  std::string closeReason() const {
    std::lock_guard<std::mutex> g(mu_);
    return closeReason_;
  }
  bool dropped() const {
    std::lock_guard<std::mutex> g(mu_);
    return dropped_;
  }
  // Makes every later write fail.
  void failWrites() {
    std::lock_guard<std::mutex> g(mu_);
    failWrites_ = true;
  }

  void setReadLimit(size_t bytes) override {
    std::lock_guard<std::mutex> g(mu_);
    readLimit_ = bytes;
  }
  size_t readLimit() const {
    std::lock_guard<std::mutex> g(mu_);
    return readLimit_;
  }

  base::Result<Message> read(const base::Context& ctx) override {
    auto in = incoming_.take(ctx);
    if (!in.ok()) return in.error();
    if (in.value().error) return *in.value().error;
    return in.value().message;
  }

  base::Status writeText(const base::Context& ctx,
                         std::string_view text) override {
    std::lock_guard<std::mutex> g(mu_);
    if (ctx.done()) return *ctx.err();
    if (failWrites_ || dropped_) return base::Error::io("write failed");
    written_.emplace_back(text);
    grew_.notify_all();
    return {};
  }

  base::Status close(const base::Context&, int code,
                     std::string_view reason) override {
    {
      std::lock_guard<std::mutex> g(mu_);
      closeCode_ = code;
      closeReason_ = reason;
    }
    fail(platform::closeError(code, reason));
    return {};
  }

  void closeNow() override {
    {
      std::lock_guard<std::mutex> g(mu_);
      dropped_ = true;
    }
    (void)incoming_.offer(Incoming{{}, base::Error::io("link dropped")});
  }

 private:
  struct Incoming {
    Message message;
    std::optional<base::Error> error;
  };
  base::Queue<Incoming> incoming_{1000};
  mutable std::mutex mu_;
  mutable std::condition_variable grew_;
  std::vector<std::string> written_;
  int closeCode_ = 0;
  std::string closeReason_;
  bool dropped_ = false;
  bool failWrites_ = false;
  size_t readLimit_ = 0;
};

// Hands out the connections a test queued, or refuses; records each dial.
class FakeDialer : public platform::WebSocketDialer {
 public:
  struct Dial {
    std::string url;
    platform::Headers headers;
    std::chrono::steady_clock::time_point at;
  };
  // The next dials' outcomes, in order; when none is queued the dial fails.
  void accept(std::shared_ptr<FakeWebSocket> c) { push({std::move(c), {}, 0}); }
  void refuse(int status) {
    push({nullptr, base::Error::io("refused"), status});
  }
  void failDial(std::string why) {
    push({nullptr, base::Error::io(std::move(why)), 0});
  }

  platform::DialResult dial(const base::Context& ctx, std::string_view url,
                            const platform::Headers& headers) override {
    std::unique_lock<std::mutex> lock(mu_);
    dials_.push_back(
        {std::string(url), headers, std::chrono::steady_clock::now()});
    grew_.notify_all();
    if (outcomes_.empty()) {
      if (!base::waitWith(ctx, grew_, lock,
                          [this] { return !outcomes_.empty(); }))
        return {nullptr, *ctx.err(), 0};
    }
    auto r = std::move(outcomes_.front());
    outcomes_.pop_front();
    return r;
  }

  std::vector<Dial> dials() const {
    std::lock_guard<std::mutex> g(mu_);
    return dials_;
  }
  bool waitDials(size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mu_);
    return grew_.wait_for(lock, limit, [&] { return dials_.size() >= count; });
  }

 private:
  void push(platform::DialResult r) {
    std::lock_guard<std::mutex> g(mu_);
    outcomes_.push_back(std::move(r));
    grew_.notify_all();
  }
  mutable std::mutex mu_;
  mutable std::condition_variable grew_;
  std::deque<platform::DialResult> outcomes_;
  std::vector<Dial> dials_;
};

}  // namespace agent::testing
