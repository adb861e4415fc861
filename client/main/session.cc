#include <chrono>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "client/main/app.h"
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
      try {
        keepAlive(sessionCtx.context(), pongs, *c, wmu, timings);
      } catch (const std::bad_alloc&) {
        // Without memory for a ping the link can't be watched. It is dropped,
        // as when a ping can't be written, and dialled again.
        c->closeNow();
      }
    });
  } catch (const std::system_error& e) {
    // No thread to be had (a process or memory limit). Without keep-alive the
    // link can't be watched. So it ends like a lost one, and the supervisor
    // dials again after its delay.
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
    serveMessage(ctx, data);
  }
}

void app::serveMessage(const base::Context& interrupt,
                       const std::string& message) {
  std::optional<frame> f;
  std::optional<DamagedCall> damaged;
  try {
    f = decodeFrame(message);
    if (!f) damaged = decodeDamagedCall(message);
  } catch (const std::bad_alloc&) {
    // No memory to read this message. It is dropped, as a message that is not a
    // frame is, and the link goes on with the next one.
    return;
  }
  if (damaged)
    return startCall(interrupt, std::move(damaged->call),
                     std::move(damaged->error));
  if (!f) return;
  if (f->Type == "call") {
    startCall(interrupt, std::move(*f));
  } else if (f->Type == "cancel") {
    std::lock_guard<std::mutex> g(mu);
    if (auto it = cancels.find(f->RID); it != cancels.end()) it->second();
  } else if (f->Type == "notice") {
    try {
      console.notice(f->Message);
    } catch (const std::bad_alloc&) {
      // The notice is lost; the link is not.
    }
  }
}

}  // namespace agent
