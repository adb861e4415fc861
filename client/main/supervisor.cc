#include <new>

#include "base/secure_random.h"
#include "base/text.h"
#include "client/main/app.h"

namespace agent {
namespace {

// Whole delay after the attempt-th loss in a row. It is a base of
// 2^min(attempt,5) units halved, plus a jitter drawn uniformly from 0 to the
// base inclusive.
std::chrono::nanoseconds backoff(int attempt, std::chrono::nanoseconds unit) {
  auto base = unit * (int64_t{1} << std::min(attempt, 5)) / 2;
  auto jitter =
      base::secureRandomBelow(static_cast<uint64_t>(base.count()) + 1);
  // Without the random source the base alone still spaces the attempts out.
  if (!jitter.ok()) return base;
  return base + std::chrono::nanoseconds(jitter.value());
}

}  // namespace

bool app::renewCredentials() {
  bool asked;
  {
    std::lock_guard<std::mutex> g(mu);
    asked = rotating;
    rotating = false;
  }
  console.print(asked ? "  Новый ключ ниже. Вставьте его в приложении "
                        "Вострела вместо старого.\n"
                      : "  ○ Этот ключ больше не действует. Выпускаю новый.\n");
  replaceCredentials();
  banner();
  return asked;
}

void app::connectLoop(const base::Context& ctx) {
  int attempt = 0;
  bool announced = false;
  bool helloSent = false;  // in the current session
  base::Clock::time_point helloAt;
  // Keys renewed after links that got their hello out, since the last link
  // that stayed up for `settledLink`.
  int renewals = 0;
  auto onConnected = [&attempt, &announced, &helloSent, &helloAt, this] {
    helloSent = true;
    helloAt = base::Clock::now();
    attempt = 0;
    if (!announced) {
      console.print("  ● Подключено. Агент может смотреть этот компьютер.\n");
      announced = true;
    }
  };
  while (!ctx.done()) {
    helloSent = false;
    base::Error failure;
    try {
      failure = session(ctx, onConnected);
    } catch (const std::bad_alloc&) {
      // The session's own memory is free again once it has unwound. The link
      // ends like a lost one and is dialled again after the delay.
      failure = base::Error::io("out of memory");
    }
    if (ctx.done()) return;
    // Only the time a link stayed up ends a run of renewals. Calls served do
    // not. A relay could answer its own trivial call on every link, and so make
    // the agent renew its key as fast as before.
    if (helloSent && base::Clock::now() - helloAt >= timings.settledLink)
      renewals = 0;
    switch (failure.code) {
      case 4000:
        console.print(
            "  ○ Программа открыта ещё раз — это окно отключено. Закройте "
            "его.\n");
        return;
      case 4001:
      case 4003: {
        bool asked = renewCredentials();
        announced = false;
        // A key refused at the handshake itself waits out the delay first, as a
        // loss does. Otherwise a relay that refuses every key would have
        // credentials made, saved and shown many times a second.
        if (!helloSent) {
          ++attempt;
          if (ctx.waitFor(backoff(attempt, timings.backoffUnit))) return;
          continue;
        }
        // A link that was up is dialled again at once with the new key, as
        // after the person's "new". But a relay that closes every link for its
        // key would have a new one made, saved and shown on each. So from the
        // second renewal in a run, the delays of losses in a row apply.
        if (renewals++ > 0 && !asked) {
          if (ctx.waitFor(backoff(renewals - 1, timings.backoffUnit))) return;
        }
        continue;
      }
      case 4026:
        console.print(
            "  ○ Эта версия программы устарела. Скачайте новую по ссылке из "
            "приложения Вострела.\n");
        return;
    }
    if (announced) {
      console.print("  ○ Связь потеряна, переподключаюсь…\n");
      announced = false;
    }
    log.printf("disconnected: %s",
               base::escapeControls(failure.message).c_str());
    ++attempt;
    if (ctx.waitFor(backoff(attempt, timings.backoffUnit))) return;
  }
}

}  // namespace agent
