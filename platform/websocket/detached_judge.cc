#include "platform/websocket/detached_judge.h"

#include <atomic>
#include <exception>
#include <thread>
#include <utility>

namespace platform {

struct DetachedJudge::Shared {
  Shared(std::shared_ptr<ChainTrust> t, int limit)
      : trust(std::move(t)), maxRunning(limit) {}
  const std::shared_ptr<ChainTrust> trust;
  const int maxRunning;
  std::atomic<int> running{0};
};

namespace {

ChainVerdict refusal(std::string reason) {
  return {ChainVerdict::Problem::other, std::move(reason)};
}

}  // namespace

DetachedJudge::DetachedJudge(std::shared_ptr<ChainTrust> trust, int maxRunning)
    : shared_(std::make_shared<Shared>(std::move(trust), maxRunning)) {}

void DetachedJudge::Evaluation::abandon() {
  std::function<void(ChainVerdict)> dropped;
  {
    std::lock_guard<std::mutex> g(mu_);
    dropped = std::move(deliver_);
    deliver_ = nullptr;
  }
  // What `deliver` holds is let go outside the lock.
}

std::shared_ptr<DetachedJudge::Evaluation> DetachedJudge::start(
    PeerEvidence evidence, std::function<void(ChainVerdict)> deliver) {
  auto evaluation = std::make_shared<Evaluation>();
  if (shared_->running.fetch_add(1) >= shared_->maxRunning) {
    shared_->running.fetch_sub(1);
    deliver(refusal("earlier trust evaluations have not finished"));
    return evaluation;
  }
  evaluation->deliver_ = std::move(deliver);
  try {
    // The refusal for a judge that throws is made here. On the thread nothing
    // may throw, and making it there could fail to allocate.
    ChainVerdict refused = refusal("trust evaluation failed");
    std::thread([shared = shared_, evaluation, evidence = std::move(evidence),
                 failed = std::move(refused)]() mutable noexcept {
      ChainVerdict verdict;
      try {
        verdict = shared->trust->evaluate(evidence);
      } catch (...) {
        verdict = std::move(failed);
      }
      {
        std::lock_guard<std::mutex> g(evaluation->mu_);
        if (evaluation->deliver_) {
          try {
            evaluation->deliver_(std::move(verdict));
          } catch (...) {
            // Lost: the waiting side fails closed at its deadline.
          }
          evaluation->deliver_ = nullptr;
        }
      }
      shared->running.fetch_sub(1);
    }).detach();
  } catch (const std::exception&) {
    // No thread (or no memory for its state): refused, here and now.
    shared_->running.fetch_sub(1);
    std::function<void(ChainVerdict)> waiting = std::move(evaluation->deliver_);
    evaluation->deliver_ = nullptr;
    if (waiting) waiting(refusal("trust evaluation could not start"));
  }
  return evaluation;
}

int DetachedJudge::running() const {
  return shared_->running.load();
}

}  // namespace platform
