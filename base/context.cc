#include "base/context.h"

#include <atomic>
#include <map>
#include <thread>

namespace base {
namespace detail {

struct ContextState {
  std::mutex mu;
  std::condition_variable changed;  // done set, or a callback finished
  // Written under mu; read without it by done(), which walks ask once per
  // entry.
  std::atomic<bool> cancelled{false};
  // Why it was cancelled: its deadline (or an ancestor's), else a cancel. Set
  // before `cancelled`. It is a flag rather than the Error itself, so that
  // cancelling never allocates. Cancelling runs in destructors and on the
  // deadline thread, where a failed allocation would end the program.
  bool byDeadline = false;
  // Set before the context is handed out, never after.
  std::optional<Clock::time_point> deadline;
  std::map<uint64_t, std::function<void()>> callbacks;
  uint64_t nextId = 1;
  uint64_t runningId = 0;
  std::thread::id runningThread;
  // The registration that ties this context to its parent; released by the
  // owning CancelSource.
  std::unique_ptr<CancelCallback> parentLink;
  // This context's entry with the deadline thread, if it has one.
  std::optional<std::pair<Clock::time_point, uint64_t>> timer;

  // Needs no lock.
  bool ended() const {
    return cancelled || (deadline && Clock::now() >= *deadline);
  }

  Error err() const {
    return byDeadline ? Error::deadline() : Error::canceled();
  }

  void cancel(bool deadlinePassed) {
    std::unique_lock<std::mutex> lock(mu);
    if (cancelled) return;
    byDeadline = deadlinePassed;
    cancelled = true;
    changed.notify_all();
    while (!callbacks.empty()) {
      auto it = callbacks.begin();
      uint64_t id = it->first;
      std::function<void()> fn = std::move(it->second);
      callbacks.erase(it);
      runningId = id;
      runningThread = std::this_thread::get_id();
      lock.unlock();
      fn();
      fn = nullptr;  // release what it holds before taking the lock again
      lock.lock();
      runningId = 0;
      changed.notify_all();
    }
  }
};

namespace {

// Fires deadlines. One thread for the whole process, started on first use. It
// is never destroyed. Contexts may still be cancelled by other threads while
// the process exits, so joining it at exit could race with them.
class DeadlineThread {
 public:
  static DeadlineThread& get() {
    static DeadlineThread* instance = new DeadlineThread;
    return *instance;
  }

  std::pair<Clock::time_point, uint64_t> add(
      Clock::time_point when, std::weak_ptr<ContextState> state) {
    std::lock_guard<std::mutex> g(mu_);
    std::pair<Clock::time_point, uint64_t> key{when, ++next_};
    pending_.emplace(key, std::move(state));
    // Woken only when it would sleep past this deadline. Most deadlines come
    // after one it waits for already. A needless wake-up costs a context switch
    // on every call.
    if (when < wakeAt_) {
      wakeAt_ = Clock::time_point::min();
      cv_.notify_one();
    }
    return key;
  }

  // Forgets an entry; nothing when it has fired already. Without this a
  // context's state stayed allocated until its deadline passed, however
  // soon its owner released it.
  void remove(const std::pair<Clock::time_point, uint64_t>& key) {
    std::lock_guard<std::mutex> g(mu_);
    pending_.erase(key);
  }

  size_t size() {
    std::lock_guard<std::mutex> g(mu_);
    return pending_.size();
  }

 private:
  DeadlineThread() : thread_([this] { loop(); }) {}

  void loop() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      if (pending_.empty()) {
        wakeAt_ = Clock::time_point::max();
        cv_.wait(lock);
        wakeAt_ = Clock::time_point::min();
        continue;
      }
      auto it = pending_.begin();
      // A copy: the entry may be removed while this thread waits.
      Clock::time_point when = it->first.first;
      if (Clock::now() < when) {
        wakeAt_ = when;
        cv_.wait_until(lock, when);
        wakeAt_ = Clock::time_point::min();
        continue;
      }
      std::weak_ptr<ContextState> weak = std::move(it->second);
      pending_.erase(it);
      lock.unlock();
      if (auto state = weak.lock()) state->cancel(true);
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::pair<Clock::time_point, uint64_t>, std::weak_ptr<ContextState>>
      pending_;
  uint64_t next_ = 0;
  // When the loop wakes up by itself. It is max() while it waits with nothing
  // to do. It is min() while it is awake, as it looks at the entries before it
  // sleeps.
  Clock::time_point wakeAt_ = Clock::time_point::min();
  std::thread thread_;
};

}  // namespace

size_t pendingDeadlines() {
  return DeadlineThread::get().size();
}

}  // namespace detail

using detail::ContextState;

Context::Context() : state_(std::make_shared<ContextState>()) {}

bool Context::done() const {
  return state_->ended();
}

std::optional<Error> Context::err() const {
  std::lock_guard<std::mutex> g(state_->mu);
  if (state_->cancelled) return state_->err();
  if (state_->ended()) return Error::deadline();
  return std::nullopt;
}

std::optional<Clock::time_point> Context::deadline() const {
  std::lock_guard<std::mutex> g(state_->mu);
  return state_->deadline;
}

Error Context::wait() const {
  std::unique_lock<std::mutex> lock(state_->mu);
  while (!state_->ended()) {
    if (state_->deadline)
      state_->changed.wait_until(lock, *state_->deadline);
    else
      state_->changed.wait(lock);
  }
  return state_->cancelled ? state_->err() : Error::deadline();
}

bool Context::waitUntil(Clock::time_point until) const {
  std::unique_lock<std::mutex> lock(state_->mu);
  for (;;) {
    if (state_->ended()) return true;
    auto limit = until;
    if (state_->deadline && *state_->deadline < limit)
      limit = *state_->deadline;
    if (Clock::now() >= limit) return state_->ended();
    state_->changed.wait_until(lock, limit);
  }
}

void Canceler::operator()() const {
  if (auto s = state_.lock()) s->cancel(false);
}

CancelSource::CancelSource(const Context& parent)
    : ctx_(std::make_shared<ContextState>()) {
  auto parentDeadline = parent.deadline();
  ctx_.state_->deadline = parentDeadline;
  std::weak_ptr<ContextState> weak = ctx_.state_;
  ctx_.state_->parentLink =
      std::make_unique<CancelCallback>(parent, [weak, parent] {
        // Runs only once the parent has been cancelled.
        if (auto s = weak.lock()) s->cancel(parent.state_->byDeadline);
      });
}

CancelSource::CancelSource(const Context& parent, Clock::duration limit)
    : CancelSource(parent) {
  auto mine = Clock::now() + limit;
  std::lock_guard<std::mutex> g(ctx_.state_->mu);
  auto& d = ctx_.state_->deadline;
  if (!d || mine < *d) {
    d = mine;
    ctx_.state_->timer = detail::DeadlineThread::get().add(mine, ctx_.state_);
  }
}

CancelSource::~CancelSource() {
  cancel();
  if (ctx_.state_->timer)
    detail::DeadlineThread::get().remove(*ctx_.state_->timer);
  // Drop the parent's reference to us; waits if the parent is cancelling us
  // right now.
  std::unique_ptr<CancelCallback> link;
  {
    std::lock_guard<std::mutex> g(ctx_.state_->mu);
    link = std::move(ctx_.state_->parentLink);
  }
}

void CancelSource::cancel() const {
  ctx_.state_->cancel(false);
}

Canceler CancelSource::canceler() const {
  return Canceler(ctx_.state_);
}

CancelCallback::CancelCallback(const Context& ctx, std::function<void()> fn)
    : state_(ctx.state_) {
  {
    std::lock_guard<std::mutex> g(state_->mu);
    if (!state_->cancelled) {
      id_ = state_->nextId++;
      state_->callbacks.emplace(id_, std::move(fn));
      return;
    }
  }
  fn();
}

CancelCallback::~CancelCallback() {
  if (id_ == 0) return;
  std::unique_lock<std::mutex> lock(state_->mu);
  if (state_->callbacks.erase(id_) > 0) return;
  while (state_->runningId == id_ &&
         state_->runningThread != std::this_thread::get_id()) {
    state_->changed.wait(lock);
  }
}

}  // namespace base
