#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/testing/joining_thread.h"

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(Context, BackgroundNeverEnds) {
  Context bg;
  EXPECT_FALSE(bg.done());
  EXPECT_FALSE(bg.err().has_value());
  EXPECT_FALSE(bg.deadline().has_value());
  EXPECT_FALSE(bg.waitFor(5ms));
}

TEST(Context, CancelEndsChildAndItsChildrenButNotParent) {
  Context root;
  CancelSource mid(root);
  CancelSource leaf(mid.context());
  mid.cancel();
  EXPECT_TRUE(leaf.context().done());
  EXPECT_EQ(*leaf.context().err(), Error::canceled());
  EXPECT_EQ(leaf.context().err()->message, "context canceled");
  EXPECT_FALSE(root.done());
}

TEST(Context, ChildOfEndedParentStartsEnded) {
  CancelSource parent{Context()};
  parent.cancel();
  CancelSource child(parent.context());
  EXPECT_TRUE(child.context().done());
}

TEST(Context, DestroyingTheSourceCancels) {
  Context kept;
  {
    CancelSource src{Context()};
    kept = src.context();
  }
  EXPECT_TRUE(kept.done());
}

TEST(Context, DestroyedSourceReleasesItsDeadline) {
  // A released context must not wait with the deadline thread until its
  // deadline: a busy agent makes thousands a second with long limits.
  size_t before = detail::pendingDeadlines();
  Context kept;
  for (int i = 0; i < 100; ++i) {
    CancelSource src(Context(), 1h);
    kept = src.context();
  }
  EXPECT_LE(detail::pendingDeadlines(), before);
  EXPECT_TRUE(kept.done());
}

TEST(Context, DeadlineWakesWaitersAndRunsCallbacks) {
  auto start = Clock::now();
  CancelSource src(Context(), 30ms);
  std::atomic<bool> fired{false};
  CancelCallback cb(src.context(), [&fired] { fired = true; });
  Error e = src.context().wait();
  EXPECT_EQ(e.message, "context deadline exceeded");
  EXPECT_GE(Clock::now() - start, 30ms);
  // The callback runs on the deadline thread; wait for it without sleeping
  // blind.
  for (int i = 0; i < 1000 && !fired; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(fired);
}

TEST(Context, SoonerDeadlinesFireWhileALaterOneWaits) {
  // The deadline thread sleeps until the earliest deadline it knows; each
  // sooner one must wake it, whether it came first, last or in between. Only
  // that thread runs a deadline's callbacks.
  CancelSource later(Context(), 1h);
  for (auto limit : {40ms, 20ms, 60ms}) {
    auto start = Clock::now();
    CancelSource sooner(Context(), limit);
    CancelSource between(Context(), 30min);
    std::atomic<bool> fired{false};
    CancelCallback cb(sooner.context(), [&fired] { fired = true; });
    while (!fired && Clock::now() - start < 5s)
      std::this_thread::sleep_for(1ms);
    auto took = Clock::now() - start;
    EXPECT_TRUE(fired) << limit.count();
    EXPECT_GE(took, limit);
    EXPECT_LT(took, 2s);
    EXPECT_FALSE(between.context().done());
  }
  EXPECT_FALSE(later.context().done());
}

TEST(Context, ChildTakesTheSoonerDeadline) {
  // The parent's limit leaves room for a busy machine between the lines.
  CancelSource parent(Context(), 500ms);
  CancelSource longer(parent.context(), 10s);
  CancelSource shorter(parent.context(), 10ms);
  EXPECT_EQ(longer.context().deadline(), parent.context().deadline());
  EXPECT_LT(*shorter.context().deadline(), *parent.context().deadline());
  EXPECT_EQ(longer.context().wait().kind, ErrorKind::deadline);
}

TEST(Context, ChildInheritsParentsDeadlineError) {
  CancelSource parent(Context(), 10ms);
  CancelSource child(parent.context());
  EXPECT_EQ(child.context().wait(), Error::deadline());
}

TEST(Context, WaitUntilReturnsFalseOnTimeout) {
  CancelSource src{Context()};
  EXPECT_FALSE(src.context().waitFor(10ms));
  JoiningThread canceller([&src] {
    std::this_thread::sleep_for(10ms);
    src.cancel();
  });
  EXPECT_TRUE(src.context().waitFor(10s));
}

TEST(Context, CallbackRunsInlineWhenAlreadyCancelled) {
  CancelSource src{Context()};
  src.cancel();
  bool ran = false;
  CancelCallback cb(src.context(), [&ran] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(Context, RemovedCallbackNeverRuns) {
  CancelSource src{Context()};
  bool ran = false;
  {
    CancelCallback cb(src.context(), [&ran] { ran = true; });
  }
  src.cancel();
  EXPECT_FALSE(ran);
}

TEST(Context, CancelerCancelsAndOutlivesItsContext) {
  Canceler cancel;
  {
    CancelSource src{Context()};
    cancel = src.canceler();
    cancel();
    EXPECT_TRUE(src.context().done());
  }
  cancel();  // the context is gone: nothing happens
}

// The callback's registration must not be removed while the callback still
// runs on another thread, or the callback would touch freed state.
TEST(Context, RemovingACallbackWaitsForItToFinish) {
  CancelSource src{Context()};
  std::atomic<bool> entered{false};
  std::atomic<bool> finished{false};
  auto cb = std::make_unique<CancelCallback>(src.context(), [&] {
    entered = true;
    std::this_thread::sleep_for(50ms);
    finished = true;
  });
  JoiningThread canceller([&src] { src.cancel(); });
  while (!entered) std::this_thread::yield();
  cb.reset();
  EXPECT_TRUE(finished);
}

TEST(Context, ManyThreadsCancelAndWaitTogether) {
  for (int round = 0; round < 50; ++round) {
    CancelSource root{Context()};
    std::vector<std::unique_ptr<CancelSource>> children;
    for (int i = 0; i < 8; ++i)
      children.push_back(std::make_unique<CancelSource>(root.context(), 1s));
    std::vector<JoiningThread> waiters;
    std::atomic<int> woke{0};
    for (auto& c : children) {
      Context ctx = c->context();
      waiters.emplace_back([ctx, &woke] {
        ctx.wait();
        ++woke;
      });
    }
    JoiningThread a([&root] { root.cancel(); });
    JoiningThread b([&children] { children[3]->cancel(); });
    a.join();
    b.join();
    waiters.clear();
    EXPECT_EQ(woke, 8);
  }
}

}  // namespace
}  // namespace base
