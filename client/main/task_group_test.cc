#include "client/main/task_group.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace agent {
namespace {

using namespace std::chrono_literals;

// Counts arrivals; wait() gives whether `n` arrived within the limit.
class Gate {
 public:
  void arrive() {
    std::lock_guard<std::mutex> g(mu_);
    ++count_;
    cv_.notify_all();
  }
  bool wait(int n, std::chrono::milliseconds limit = 5s) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return count_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

TEST(TaskGroup, NoTaskWaitsForAnotherBelowTheThreadLimit) {
  // Each task holds its thread until all of them run: a group that queued
  // tasks behind busy threads would never let the last one start.
  TaskGroup group;
  Gate started;
  std::atomic<int> passed{0};
  for (int i = 0; i < 6; ++i) {
    group.spawn([&] {
      started.arrive();
      if (started.wait(6)) ++passed;
    });
  }
  group.joinAll();
  EXPECT_EQ(passed.load(), 6);
}

TEST(TaskGroup, IdleThreadsTakeTheNextTasks) {
  TaskGroup group({.idleLimit = 10s});
  std::mutex mu;
  std::set<std::thread::id> threads;
  for (int round = 0; round < 20; ++round) {
    Gate done;
    group.spawn([&] {
      {
        std::lock_guard<std::mutex> g(mu);
        threads.insert(std::this_thread::get_id());
      }
      done.arrive();
    });
    ASSERT_TRUE(done.wait(1));
  }
  group.joinAll();
  // A task may be handed over before its predecessor's thread is idle again,
  // but most of them must find one.
  EXPECT_LT(threads.size(), 10u);
}

TEST(TaskGroup, JoinAllWaitsForTasksStartedByTasksAndGroupStaysUsable) {
  std::atomic<int> started{0};
  Gate idle;
  TaskGroup group(
      {.idleLimit = 20ms},
      [&started](std::function<void()> body) {
        ++started;
        return std::thread(std::move(body));
      },
      [&idle] { idle.arrive(); });
  std::atomic<int> ran{0};
  group.spawn([&] {
    std::this_thread::sleep_for(30ms);
    group.spawn([&] {
      std::this_thread::sleep_for(30ms);
      ++ran;
    });
    ++ran;
  });
  group.joinAll();
  EXPECT_EQ(ran.load(), 2);

  // joinAll ends the threads without calling it idle.
  EXPECT_FALSE(idle.wait(1, 60ms));

  // After the idle limit the threads are gone, the last one says so, and
  // new tasks start new ones.
  for (int round = 1; round <= 2; ++round) {
    const int before = started.load();
    Gate done;
    group.spawn([&] { done.arrive(); });
    group.spawn([&] { done.arrive(); });
    ASSERT_TRUE(done.wait(2));
    EXPECT_GT(started.load(), before) << round;
    ASSERT_TRUE(idle.wait(round)) << round;
  }
  EXPECT_FALSE(idle.wait(3, 60ms));
}

TEST(TaskGroup, BeyondTheThreadLimitTasksWaitThenAreRefused) {
  TaskGroup group({.maxThreads = 2, .maxWaiting = 2});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  Gate started;
  std::mutex mu;
  int running = 0, most = 0, ran = 0;
  auto task = [&] {
    {
      std::lock_guard<std::mutex> g(mu);
      most = std::max(most, ++running);
    }
    started.arrive();
    released.wait();
    std::lock_guard<std::mutex> g(mu);
    --running;
    ++ran;
  };
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(group.spawn(task)) << i;
  ASSERT_TRUE(started.wait(2));
  EXPECT_FALSE(group.spawn(task));
  EXPECT_FALSE(started.wait(3, 50ms));  // two wait for a thread
  release.set_value();
  group.joinAll();
  EXPECT_EQ(ran, 4);
  EXPECT_EQ(most, 2);
  // Room again once they have run.
  EXPECT_TRUE(group.spawn([] {}));
}

TEST(TaskGroup, ThreadThatCantBeMadeRefusesOnlyWhenNoneRuns) {
  bool fail = true;
  TaskGroup group({}, [&fail](std::function<void()> body) {
    if (fail)
      throw std::system_error(
          std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
  });
  std::atomic<int> ran{0};
  EXPECT_FALSE(group.spawn([&] { ++ran; }));
  // With one thread busy, a task whose own thread can't be made waits for it.
  fail = false;
  std::promise<void> release;
  EXPECT_TRUE(group.spawn([&, f = release.get_future().share()] {
    f.wait();
    ++ran;
  }));
  fail = true;
  EXPECT_TRUE(group.spawn([&] { ++ran; }));
  release.set_value();
  group.joinAll();
  EXPECT_EQ(ran.load(), 2);
}

}  // namespace
}  // namespace agent
