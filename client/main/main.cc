// The agent's entry point. Help and version come first, before anything is
// made. Then the settings folder, log and credentials. Then one of three modes:
// a single tool run, the self-test, or the interactive agent.

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/log.h"
#include "client/main/app.h"
#include "client/main/clipboard.h"
#include "client/main/settings.h"
#include "client/main/usage.h"
#include "client/os/device.h"
#include "client/paths/home.h"
#include "client/paths/policy.h"
#include "client/tools/dispatcher.h"
#include "client/tools/walk.h"
#include "platform/startup/startup.h"
#include "platform/stats/processors.h"
#include "platform/stats/stats.h"
#include "platform/websocket/websocket.h"

namespace {

constexpr const char* kDefaultRelayURL = "wss://" VC_RELAY_HOST "/device";

// Blocks SIGINT in this thread and every thread started after it. One thread
// then waits for it and cancels the interrupt context. So no work runs in a
// signal handler.
void blockInterrupt() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void waitForInterrupt(base::Canceler cancel) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
  cancel();
}

int runInteractive(agent::app& a) {
  blockInterrupt();
  base::CancelSource interrupt{base::Context()};
  auto dialer = platform::newWebSocketDialer();
  a.dialer = dialer.get();
  // These threads end with the process (std::_Exit below), so none is joined.
  // The reader may sit in a read of standard input that nothing can interrupt.
  // A console command may still run when the supervisor stops.
  std::thread(waitForInterrupt, interrupt.canceler()).detach();
  std::thread([&a] { a.readStdin(0); }).detach();
  a.banner();
  std::thread([&a, ctx = interrupt.context()] { a.connectLoop(ctx); }).detach();
  a.consoleLoop(interrupt.context());
  agent::endClipboardPrograms();
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  platform::prepareProcess(argv);

  // Help and version are answered before anything is made. A person who asks
  // how the program works has not agreed to a remote-access session.
  switch (agent::infoRequest(argc, argv)) {
    case agent::InfoRequest::help:
      agent::Console().print(
          agent::usageText(kDefaultRelayURL, agent::settingsDir()));
      return 0;
    case agent::InfoRequest::version:
      agent::Console().print(agent::versionText());
      return 0;
    case agent::InfoRequest::none: break;
  }

  // A relay that vanished or a closed pipe must fail a write, not end us.
  signal(SIGPIPE, SIG_IGN);

  std::string dir = agent::settingsDir();
  agent::makeSettingsDir(dir);
  base::Log log;
  log.open(dir + "/" + agent::kLogFileName);
  agent::Console console;

  agent::app a(dir + "/" + agent::kConfigFileName, kDefaultRelayURL, console,
               log);
  if (const char* url = std::getenv("VOSTREL_CONNECT_URL"); url && *url)
    a.relay = url;
  a.tools.home = paths::homeDir();
  a.tools.homeDev = os::homeDev(paths::homeDir());
  a.tools.policy = paths::Policy(paths::settingsPrefixes(
      a.tools.home, dir, {agent::kConfigFileName, agent::kLogFileName}));
  std::unique_ptr<platform::Stats> stats = platform::makeStats();
  a.tools.stats = stats.get();
  a.tools.cores = platform::logicalProcessors();
  a.tools.walkThreads = tools::walkThreads(platform::usableProcessors());
  a.tools.confirm = [&a](const base::Context& ctx, const std::string& q,
                         const std::vector<std::string>& details) {
    return a.confirm(ctx, q, details);
  };
  a.tools.notMoved = [&a](const std::vector<std::string>& lines) {
    a.reportNotMoved(lines);
  };
  a.clipboard = [](const std::string& text) {
    return agent::copyToClipboard(text);
  };
  if (!a.loadOrCreate().ok()) return 1;

  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--selftest") {
    a.selftest();
    return 0;
  }
  if (mode == "--tool" && argc > 2) {
    std::string args = argc > 3 ? argv[3] : "{}";
    // A question the tool asks is answered on standard input. The reader may
    // sit in a read nothing can interrupt, so the process ends without it.
    std::thread([&a] { a.answerFromInput(0); }).detach();
    tools::toolResult r = tools::call(a.tools, base::Context(), argv[2], args);
    console.print(r.content.front().text + "\n");
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return runInteractive(a);
}
