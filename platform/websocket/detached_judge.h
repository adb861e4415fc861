#pragma once
// Judging a server's chain off the thread that waits for the verdict.

#include <functional>
#include <memory>
#include <mutex>

#include "platform/websocket/chain_trust.h"

namespace platform {

// Runs each evaluation on a detached thread of its own. So a judge that blocks
// holds no one past their deadline. The waiting side may give up at any time
// (`Evaluation::abandon`). The thread then finishes alone, keeping the judge
// alive, and its verdict goes nowhere. At most `maxRunning` evaluations run at
// once. So a judge that hangs costs that many threads at most, and a further
// evaluation is refused at once.
class DetachedJudge {
 public:
  DetachedJudge(std::shared_ptr<ChainTrust> trust, int maxRunning);

  class Evaluation {
   public:
    // After this returns, `deliver` is not running and never will be.
    void abandon();

   private:
    friend class DetachedJudge;
    std::mutex mu_;
    std::function<void(ChainVerdict)> deliver_;  // empty once abandoned
  };

  // Evaluates `evidence` and calls `deliver` once with the verdict, on the
  // evaluating thread, unless the evaluation was abandoned first. `deliver`
  // must be short: it runs under the evaluation's lock. When the evaluation
  // can't start, it is called on this thread, before `start` returns.
  std::shared_ptr<Evaluation> start(PeerEvidence evidence,
                                    std::function<void(ChainVerdict)> deliver);

  // Evaluations whose thread has not ended; for tests.
  int running() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace platform
