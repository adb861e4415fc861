#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "client/main/app.h"
#include "client/paths/text.h"
#include "client/tools/dispatcher.h"
#include "client/tools/identity.h"
#include "platform/host/host_name.h"

namespace agent {
namespace {

constexpr size_t kReadLimit = 1'048'576;

std::string userAgent() {
  return std::string("VostrelConnect/") + tools::kAppVersion +
         " (darwin; amd64)";
}

// Sends "ping" every period and closes the link when no pong came for four.
void keepAlive(const base::Context& session, base::Queue<bool>& pongs,
               platform::WebSocket& conn, std::mutex& wmu,
               const LinkTimings& t) {
  int missed = 0;
  auto nextTick = base::Clock::now() + t.pingPeriod;
  for (;;) {
    {
      base::CancelSource untilTick(session, nextTick - base::Clock::now());
      if (pongs.take(untilTick.context()).ok()) {
        missed = 0;
        continue;
      }
    }
    if (session.done()) return;
    nextTick += t.pingPeriod;
    if (++missed > 3) {
      (void)conn.close(session, 1001, "no pong");
      return;
    }
    std::lock_guard<std::mutex> g(wmu);
    base::CancelSource limit(session, t.pingLimit);
    if (!conn.writeText(limit.context(), "ping").ok()) return;
  }
}

}  // namespace

base::Status app::write(const base::Context& ctx, const frame& f) {
  std::shared_ptr<platform::WebSocket> c;
  {
    std::lock_guard<std::mutex> g(mu);
    c = conn;
  }
  if (!c) return base::Error::io("not connected");
  auto text = encodeFrame(f);
  if (!text.ok()) return text.error();
  std::lock_guard<std::mutex> g(wmu);
  base::CancelSource limit(ctx, timings.writeLimit);
  return c->writeText(limit.context(), text.value());
}

base::Error app::session(const base::Context& ctx,
                         const std::function<void()>& onConnected) {
  base::CancelSource dialCtx(ctx, timings.dialLimit);
  platform::Headers headers{
      {"Authorization", "Bearer " + cfg.Key},
      {"X-Device-Secret", cfg.DeviceSecret},
      {"User-Agent", userAgent()},
  };
  platform::DialResult dialed = dialer->dial(dialCtx.context(), relay, headers);
  if (!dialed.conn) {
    if (int code = refusalCloseCode(dialed.status))
      return platform::closeError(code, "");
    return dialed.error;
  }
  std::shared_ptr<platform::WebSocket> c = dialed.conn;
  c->setReadLimit(kReadLimit);
  {
    std::lock_guard<std::mutex> g(mu);
    conn = c;
  }
  // Forgets the connection, cancels every call in flight, drops the link.
  struct Teardown {
    app& a;
    std::shared_ptr<platform::WebSocket> c;
    ~Teardown() {
      {
        std::lock_guard<std::mutex> g(a.mu);
        a.conn.reset();
        for (auto& [rid, cancel] : a.cancels) cancel();
      }
      c->closeNow();
    }
  } teardown{*this, c};

  frame hello{.Type = "hello",
              .Protocol = 1,
              .Version = tools::kAppVersion,
              .OS = "darwin",
              .Arch = "amd64",
              .Host = platform::hostname()};
  if (auto st = write(ctx, hello); !st.ok()) return st.error();
  onConnected();

  base::CancelSource sessionCtx(ctx);
  base::Queue<bool> pongs(1);
  std::thread pinger;
  try {
    pinger = std::thread([this, &sessionCtx, &pongs, c] {
      keepAlive(sessionCtx.context(), pongs, *c, wmu, timings);
    });
  } catch (const std::system_error& e) {
    // No thread to be had (a process or memory limit): without keep-alive
    // the link can't be watched, so it ends like a lost one and the
    // supervisor dials again after its delay.
    return base::Error::io(std::string("keep-alive: ") + e.what());
  }
  // On the way out the session context ends, so the pinger stops and is
  // joined before the link is dropped.
  struct StopPinger {
    base::CancelSource& s;
    std::thread& t;
    ~StopPinger() {
      s.cancel();
      t.join();
    }
  };
  StopPinger stop{sessionCtx, pinger};

  for (;;) {
    auto msg = c->read(ctx);
    if (!msg.ok()) return msg.error();
    const std::string& data = msg.value().data;
    if (isPong(data)) {
      (void)pongs.offer(true);
      continue;
    }
    auto f = decodeFrame(data);
    if (!f) continue;
    if (f->Type == "call") {
      startCall(ctx, std::move(*f));
    } else if (f->Type == "cancel") {
      std::lock_guard<std::mutex> g(mu);
      if (auto it = cancels.find(f->RID); it != cancels.end()) it->second();
    } else if (f->Type == "notice") {
      console.notice(f->Message);
    }
  }
}

void app::startCall(const base::Context& interrupt, frame f) {
  auto callCtx =
      std::make_shared<base::CancelSource>(interrupt, timings.callLimit);
  {
    std::lock_guard<std::mutex> g(mu);
    cancels[f.RID] = callCtx->canceler();
  }
  auto start = std::chrono::steady_clock::now();
  // Ends a call: logs it, answers it unless its context has ended, and
  // forgets it.
  auto finish = [this, interrupt, callCtx, start](const frame& call,
                                                  const tools::toolResult& r) {
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
            .count();
    log.printf("call %s rid=%s error=%s %.1fs",
               paths::escapeControls(call.Name).c_str(),
               paths::escapeControls(call.RID).c_str(),
               r.isError ? "true" : "false", seconds);
    if (!callCtx->context().done()) {
      frame result{.Type = "result", .RID = call.RID, .Result = r.toJson()};
      (void)write(interrupt, result);
    }
    {
      std::lock_guard<std::mutex> g(mu);
      cancels.erase(call.RID);
    }
    callCtx->cancel();
  };
  const std::string rid = f.RID;
  const std::string name = f.Name;
  bool started = calls.spawn([this, callCtx, finish, f = std::move(f)] {
    // A call that waited for a thread may have been cancelled meanwhile:
    // the tool is not run for it (it would only ask a question to withdraw
    // it at once), and as for any ended call no result goes out.
    tools::toolResult r;
    if (callCtx->context().done()) {
      r = tools::errorResult("the call ended before it started");
    } else {
      const std::string args = f.Arguments.value_or("");
      r = runTool ? runTool(callCtx->context(), f.Name, args)
                  : tools::call(tools, callCtx->context(), f.Name, args);
    }
    finish(f, r);
  });
  if (!started) {
    // Too many calls at once, or no thread to be had: answered here, in the
    // reading loop, which the write then holds up (the relay is sending
    // faster than calls can run).
    finish(frame{.RID = rid, .Name = name},
           tools::errorResult("too many calls at once; try again when "
                              "earlier calls have finished"));
  }
}

}  // namespace agent
