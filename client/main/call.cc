#include <chrono>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "base/text.h"
#include "client/main/app.h"
#include "client/tools/dispatcher.h"

namespace agent {
namespace {

constexpr const char* kOutOfMemory =
    "out of memory: the computer could not give this call the memory it "
    "needed; try again later";

}  // namespace

void app::startCall(const base::Context& interrupt, frame f,
                    std::string refusal) {
  // Ends a call: logs it, answers it unless its context has ended, and forgets
  // it. Without a result (no memory even for an error text), the log line and
  // the answer are left out. So is either when there is no memory for it. The
  // call is forgotten all the same.
  auto finish = [this, interrupt](const frame& call,
                                  const std::optional<tools::toolResult>& r,
                                  base::Clock::time_point start,
                                  base::CancelSource* callCtx) {
    if (r) {
      try {
        double seconds =
            std::chrono::duration<double>(base::Clock::now() - start).count();
        log.printf("call %s rid=%s error=%s %.1fs",
                   base::escapeControls(call.Name).c_str(),
                   base::escapeControls(call.RID).c_str(),
                   r->isError ? "true" : "false", seconds);
      } catch (const std::bad_alloc&) {
      }
      if (callCtx == nullptr || !callCtx->context().done()) {
        try {
          frame result{
              .Type = "result", .RID = call.RID, .Result = r->toJson()};
          (void)write(interrupt, result);
        } catch (const std::bad_alloc&) {
        }
      }
    }
    if (callCtx == nullptr) return;
    {
      std::lock_guard<std::mutex> g(mu);
      cancels.erase(call.RID);  // frees, never allocates
    }
    callCtx->cancel();
  };
  auto start = base::Clock::now();
  std::shared_ptr<base::CancelSource> callCtx;
  bool started = false;
  bool noMemory = false;
  try {
    callCtx =
        std::make_shared<base::CancelSource>(interrupt, timings.callLimit);
    {
      std::lock_guard<std::mutex> g(mu);
      cancels[f.RID] = callCtx->canceler();
    }
    started = calls.spawn(
        [this, callCtx, finish, start, f, refusal = std::move(refusal)] {
          std::optional<tools::toolResult> r;
          try {
            r = runCall(callCtx->context(), f, refusal);
          } catch (const std::bad_alloc&) {
            // Not even the error's text could be made: nothing is sent.
          }
          finish(f, r, start, callCtx.get());
        });
  } catch (const std::bad_alloc&) {
    noMemory = true;
  }
  if (started) return;
  // Too many calls at once, no thread to be had, or no memory to start the
  // call. This is answered here, in the reading loop, which the write then
  // holds up. The relay is then sending faster than calls can run.
  if (callCtx) {
    std::lock_guard<std::mutex> g(mu);
    cancels.erase(f.RID);
  }
  std::optional<tools::toolResult> r;
  try {
    r = tools::errorResult(noMemory ? kOutOfMemory
                                    : "too many calls at once; try again when "
                                      "earlier calls have finished");
  } catch (const std::bad_alloc&) {
  }
  finish(f, r, start, nullptr);
}

tools::toolResult app::runCall(const base::Context& callCtx, const frame& f,
                               const std::string& refusal) {
  // A call that waited for a thread may have been cancelled meanwhile. The tool
  // is not run for it: it would only ask a question to withdraw it at once. As
  // for any ended call, no result goes out.
  if (callCtx.done())
    return tools::errorResult("the call ended before it started");
  if (!refusal.empty()) return tools::errorResult(refusal);
  try {
    const std::string args = f.Arguments.value_or("");
    return runTool ? runTool(callCtx, f.Name, args)
                   : tools::call(tools, callCtx, f.Name, args);
  } catch (const std::bad_alloc&) {
    // What the tool held is free again once its frames are gone, so this
    // short answer can usually still be made.
    return tools::errorResult(kOutOfMemory);
  }
}

}  // namespace agent
