#pragma once
// Threads started for short-lived tasks (one per relay call), owned and
// joined. Finished threads are joined when the next task starts, so the group
// holds only tasks in flight plus those that ended since; the destructor
// joins every one. Safe from several threads.

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace agent {

class TaskGroup {
 public:
  TaskGroup() = default;
  ~TaskGroup() { joinAll(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  void spawn(std::function<void()> fn) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::list<Task> finished;
    {
      std::lock_guard<std::mutex> g(mu_);
      for (auto it = tasks_.begin(); it != tasks_.end();) {
        if (it->done->load())
          finished.splice(finished.end(), tasks_, it++);
        else
          ++it;
      }
      // Started under the lock, so joinAll() never misses a task that runs.
      std::thread t([fn = std::move(fn), done] {
        fn();
        done->store(true);
      });
      tasks_.push_back(Task{std::move(t), std::move(done)});
    }
    for (auto& f : finished) f.thread.join();
  }

  void joinAll() {
    std::list<Task> all;
    {
      std::lock_guard<std::mutex> g(mu_);
      all.swap(tasks_);
    }
    for (auto& t : all) t.thread.join();
  }

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mu_;
  std::list<Task> tasks_;  // guarded by mu_
};

}  // namespace agent
