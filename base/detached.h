#pragma once
// Calls that may block past any limit, run on a thread of their own. No time
// limit or cancellation reaches a thread inside some system calls. Examples are
// an open that waits for the person's consent on macOS, and a lookup on a
// network mount that no longer answers. The caller waits only as long as its
// context lasts. A call that outlives every wait goes on alone. What it gives
// then is destroyed on its thread: a descriptor held in a UniqueFd is closed.
//
// Safe from several threads: any number of callers may wait for one call.

#include <cerrno>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "base/context.h"
#include "base/error.h"

namespace base {

template <typename T>
class DetachedCall {
 public:
  using Fn = std::function<Result<T>()>;

  // Starts `fn` on a thread of its own; `fn` must own everything it uses.
  // `returned` (may be empty) runs on that thread once `fn` has returned,
  // before any waiter sees the result. It must not throw. Nothing `fn` throws
  // leaves its thread. It gives osError(what, ENOMEM) instead, made here, since
  // the thread may have no memory for it. Null when no thread is to be had (a
  // flood, a process limit). std::bad_alloc when memory runs out here.
  static std::shared_ptr<DetachedCall> start(
      std::string_view what, Fn fn, std::function<void()> returned = nullptr) {
    auto call = std::make_shared<DetachedCall>(
        Private{}, osError(what, ENOMEM), std::move(fn), std::move(returned));
    try {
      std::thread([call]() noexcept { call->run(); }).detach();
    } catch (const std::system_error&) {
      return nullptr;
    }
    return call;
  }

  // Waits until the call has returned or `ctx` ends; true when it returned.
  bool wait(const Context& ctx) {
    std::unique_lock<std::mutex> lock(mu_);
    return waitWith(ctx, changed_, lock, [this] { return done_; });
  }

  // What `fn` gave; only once wait() gave true. Never written after that.
  Result<T>& result() { return result_; }

  struct Private {};
  DetachedCall(Private, Error outOfMemory, Fn fn, std::function<void()> r)
      : fn_(std::move(fn)),
        returned_(std::move(r)),
        result_(std::move(outOfMemory)) {}

 private:
  void run() noexcept {
    try {
      result_ = fn_();
    } catch (...) {
      // A lack of memory: the error made in start() stays.
    }
    // What it holds (a descriptor of its own, a path) goes with it.
    fn_ = nullptr;
    if (returned_) returned_();
    std::lock_guard<std::mutex> g(mu_);
    done_ = true;
    changed_.notify_all();
  }

  Fn fn_;                           // used by the thread alone
  std::function<void()> returned_;  // fixed
  std::mutex mu_;
  std::condition_variable changed_;
  bool done_ = false;  // guarded by mu_
  Result<T> result_;   // written by the thread before done_
};

// Runs `fn` as a DetachedCall and waits for it until `ctx` ends: what it
// gave, or the context's error. With no thread to be had, `fn` runs here,
// which is no worse than without the thread.
template <typename T>
Result<T> runDetached(const Context& ctx, std::string_view what,
                      typename DetachedCall<T>::Fn fn) {
  auto call = DetachedCall<T>::start(what, fn);
  if (!call) return fn();
  if (!call->wait(ctx)) return *ctx.err();
  return std::move(call->result());
}

}  // namespace base
