#pragma once
// Short-lived tasks (one per relay call), each run on a thread of its own. A
// task never waits for another, however long that one takes, as long as
// fewer than `maxThreads` tasks run. A walk may take 40 s, a question a
// minute. Beyond that a flood of tasks would cost a thread and its stack
// each, and end in a thread that can't be made. So further tasks wait, in
// order, for a thread to come free. Beyond `maxWaiting` waiting tasks they
// are refused.
//
// Threads are kept for a while after their task and reused for the next one.
// Starting a thread costs more than a trivial call. A thread idle for
// `idleLimit` ends, and joins the threads that ended before it, so their
// stacks go back at once. When the last thread ends so, the group has been
// idle for `idleLimit`. Then it calls `onIdle`; the agent gives its free
// memory back to the system there. The destructor and joinAll() wait for every
// task and end every thread. Safe from several threads.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace agent {

class TaskGroup {
 public:
  struct Limits {
    std::chrono::milliseconds idleLimit = std::chrono::seconds(10);
    size_t maxThreads = 32;
    size_t maxWaiting = 96;
  };
  // Starts a thread that runs `body`; a test seam, so that a thread that
  // can't be made (the process or user limit reached, no address space for
  // its stack) can be had at will. Throws as std::thread does.
  using StartThread = std::function<std::thread(std::function<void()> body)>;

  // Runs on the last thread to end by the idle limit, after it joined the
  // others, without the group's lock.
  using OnIdle = std::function<void()>;

  TaskGroup() : TaskGroup(Limits{}) {}
  explicit TaskGroup(Limits limits, StartThread start = nullptr,
                     OnIdle onIdle = nullptr)
      : limits_(limits), start_(std::move(start)), onIdle_(std::move(onIdle)) {}
  ~TaskGroup() { joinAll(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Runs `fn` on an idle thread, else on a new one while fewer than
  // maxThreads exist, else once a thread comes free. False, and `fn` is
  // dropped unrun, when maxWaiting tasks wait already, or when no thread
  // exists and none can be made.
  bool spawn(std::function<void()> fn) {
    std::list<Worker> ended;
    bool accepted = true;
    {
      std::lock_guard<std::mutex> g(mu_);
      ended = takeEndedLocked();
      // Threads idle, waking or just started each take one waiting task.
      const size_t free = workers_.size() - busy_;
      if (free > tasks_.size()) {
        tasks_.push_back(std::move(fn));
        wake_.notify_one();
      } else if (workers_.size() < limits_.maxThreads && startWorkerLocked()) {
        tasks_.push_back(std::move(fn));
      } else if (!workers_.empty() &&
                 tasks_.size() - free < limits_.maxWaiting) {
        // A thread that is busy now takes it when it comes free.
        tasks_.push_back(std::move(fn));
      } else {
        accepted = false;
      }
    }
    for (auto& w : ended) w.thread.join();
    return accepted;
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

  // A new worker in workers_; false, with nothing added, when its thread
  // can't be made.
  bool startWorkerLocked() {
    Worker& w = workers_.emplace_back();
    std::function<void()> body = [this, &w] { work(w); };
    try {
      w.thread =
          start_ ? start_(std::move(body)) : std::thread(std::move(body));
    } catch (const std::exception&) {
      // std::system_error from the thread's creation, or std::bad_alloc.
      workers_.pop_back();
      return false;
    }
    return true;
  }

  void work(Worker& self) {
    std::unique_lock<std::mutex> lock(mu_);
    bool idle = false;
    for (;;) {
      if (!tasks_.empty()) {
        std::function<void()> fn = std::move(tasks_.front());
        tasks_.pop_front();
        ++busy_;
        lock.unlock();
        fn();
        fn = nullptr;  // the task's captures go before the thread waits
        lock.lock();
        --busy_;
        continue;
      }
      if (stopping_) break;
      bool woken = wake_.wait_for(lock, limits_.idleLimit, [this] {
        return !tasks_.empty() || stopping_;
      });
      if (!woken) {
        idle = true;
        break;
      }
    }
    // An ended thread keeps its stack until it is joined. Taken before this
    // one is marked, so no two threads can join each other.
    std::list<Worker> ended = takeEndedLocked();
    self.ended = true;
    const bool last = idle && workers_.size() == 1;
    lock.unlock();
    for (auto& w : ended) w.thread.join();
    if (last && onIdle_) onIdle_();
  }

  // Threads that have left work(), or are about to, to be joined without the
  // lock. List nodes stay where they are when spliced, so a worker's
  // reference to its own entry holds until it is joined.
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

  const Limits limits_;
  const StartThread start_;
  const OnIdle onIdle_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;  // guarded by mu_
  std::list<Worker> workers_;                // guarded by mu_
  size_t busy_ = 0;        // threads running a task; guarded by mu_
  bool stopping_ = false;  // guarded by mu_
};

}  // namespace agent
