#pragma once
// Short-lived tasks (one per relay call), each run at once on a thread of its
// own: a task never waits for another, however long that one takes (a walk
// may take 40 s, a question a minute). Threads are kept for a while after
// their task and reused for the next one, since starting a thread costs more
// than a trivial call. A thread idle for `idleLimit` ends. The destructor and
// joinAll() wait for every task and end every thread. Safe from several
// threads.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace agent {

class TaskGroup {
 public:
  explicit TaskGroup(
      std::chrono::milliseconds idleLimit = std::chrono::seconds(10))
      : idleLimit_(idleLimit) {}
  ~TaskGroup() { joinAll(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  void spawn(std::function<void()> fn) {
    std::list<Worker> ended;
    {
      std::lock_guard<std::mutex> g(mu_);
      tasks_.push_back(std::move(fn));
      // Each idle thread takes one waiting task.
      if (idle_ >= tasks_.size()) {
        wake_.notify_one();
      } else {
        Worker& w = workers_.emplace_back();
        w.thread = std::thread([this, &w] { work(w); });
      }
      ended = takeEndedLocked();
    }
    for (auto& w : ended) w.thread.join();
  }

  // Waits for every task, including those spawned meanwhile, and ends every
  // thread. The group may be used again afterwards.
  void joinAll() {
    std::list<Worker> all;
    {
      std::lock_guard<std::mutex> g(mu_);
      stopping_ = true;
      wake_.notify_all();
    }
    for (;;) {
      {
        std::lock_guard<std::mutex> g(mu_);
        all.splice(all.end(), workers_);
        if (all.empty()) {
          stopping_ = false;
          return;
        }
      }
      for (auto& w : all) w.thread.join();
      all.clear();
    }
  }

 private:
  struct Worker {
    std::thread thread;
    bool ended = false;  // guarded by mu_
  };

  void work(Worker& self) {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      if (!tasks_.empty()) {
        std::function<void()> fn = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        fn();
        fn = nullptr;  // the task's captures go before the thread waits
        lock.lock();
        continue;
      }
      if (stopping_) break;
      ++idle_;
      bool woken = wake_.wait_for(
          lock, idleLimit_, [this] { return !tasks_.empty() || stopping_; });
      --idle_;
      if (!woken) break;
    }
    self.ended = true;
  }

  // Threads that have left work(), to be joined without the lock. List
  // nodes stay where they are when spliced, so a worker's reference to its
  // own entry holds until it is joined.
  std::list<Worker> takeEndedLocked() {
    std::list<Worker> out;
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (it->ended)
        out.splice(out.end(), workers_, it++);
      else
        ++it;
    }
    return out;
  }

  const std::chrono::milliseconds idleLimit_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;  // guarded by mu_
  std::list<Worker> workers_;                // guarded by mu_
  size_t idle_ = 0;                          // guarded by mu_
  bool stopping_ = false;                    // guarded by mu_
};

}  // namespace agent
