#include "platform/websocket/detached_judge.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <optional>
#include <thread>

#include "base/testing/failing_new.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// A judge that throws, as none should; with `memoryShort`, the next
// allocation on its thread fails too.
class ThrowingChainTrust final : public ChainTrust {
 public:
  explicit ThrowingChainTrust(bool memoryShort) : memoryShort_(memoryShort) {}
  ChainVerdict evaluate(const PeerEvidence&) override {
    if (memoryShort_) base::setAllocationsBeforeFailure(0);
    throw 1;
  }

 private:
  const bool memoryShort_;
};

TEST(DetachedJudge, AJudgeThatThrowsRefusesTheChainEvenWithoutMemory) {
  for (bool memoryShort : {false, true}) {
    SCOPED_TRACE(memoryShort ? "no memory left" : "memory enough");
    DetachedJudge judge(std::make_shared<ThrowingChainTrust>(memoryShort), 1);
    std::mutex mu;
    std::condition_variable delivered;
    std::optional<ChainVerdict> verdict;
    auto evaluation = judge.start({}, [&](ChainVerdict v) {
      // On the judge's thread: its allocations succeed again from here.
      base::setAllocationsBeforeFailure(-1);
      std::lock_guard<std::mutex> g(mu);
      verdict = std::move(v);
      delivered.notify_all();
    });
    {
      std::unique_lock<std::mutex> lock(mu);
      ASSERT_TRUE(
          delivered.wait_for(lock, 20s, [&] { return verdict.has_value(); }));
    }
    EXPECT_EQ(verdict->problem, ChainVerdict::Problem::other);
    EXPECT_EQ(verdict->reason, "trust evaluation failed");
    for (int i = 0; i < 2000 && judge.running() != 0; ++i)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(judge.running(), 0);
  }
}

}  // namespace
}  // namespace platform
