#pragma once
// A bounded first-in first-out queue between threads. Blocking `put` and
// `take`, non-blocking `offer` and `poll`, and forms that also end when a
// context ends. Safe from several threads. The queue is never closed: its
// users stop by their contexts.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "base/context.h"
#include "base/error.h"

namespace base {

template <typename T>
class Queue {
 public:
  explicit Queue(size_t capacity) : capacity_(capacity) {}
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Waits while the queue is full.
  void put(T value) {
    std::unique_lock<std::mutex> lock(mu_);
    notFull_.wait(lock, [this] { return items_.size() < capacity_; });
    push(std::move(value));
  }

  // Waits while the queue is full; fails with the context's error when it ends
  // first (the value is then not queued).
  Status put(const Context& ctx, T value) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!waitWith(ctx, notFull_, lock,
                  [this] { return items_.size() < capacity_; })) {
      return *ctx.err();
    }
    push(std::move(value));
    return {};
  }

  // Queues the value only when there is room; false when it was dropped.
  bool offer(T value) {
    std::lock_guard<std::mutex> g(mu_);
    if (items_.size() >= capacity_) return false;
    push(std::move(value));
    return true;
  }

  T take() {
    std::unique_lock<std::mutex> lock(mu_);
    notEmpty_.wait(lock, [this] { return !items_.empty(); });
    return pop();
  }

  Result<T> take(const Context& ctx) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!waitWith(ctx, notEmpty_, lock, [this] { return !items_.empty(); })) {
      return *ctx.err();
    }
    return pop();
  }

  std::optional<T> poll() {
    std::lock_guard<std::mutex> g(mu_);
    if (items_.empty()) return std::nullopt;
    return pop();
  }

  // Removes every queued item.
  void drain() {
    std::lock_guard<std::mutex> g(mu_);
    items_.clear();
    notFull_.notify_all();
  }

 private:
  void push(T value) {
    items_.push_back(std::move(value));
    notEmpty_.notify_one();
  }
  T pop() {
    T value = std::move(items_.front());
    items_.pop_front();
    notFull_.notify_one();
    return value;
  }

  const size_t capacity_;
  std::mutex mu_;
  std::condition_variable notEmpty_;
  std::condition_variable notFull_;
  std::deque<T> items_;  // guarded by mu_
};

}  // namespace base
