#pragma once
// The agent's central record. Exactly one exists: main makes it and it lives
// until the process ends. The console loop, the line reader, the connection
// supervisor and every tool call share it. The comment beside each field says
// which lock guards it. `mu` and `wmu` are never held together. `mu` is held
// only for short steps, never while printing, waiting or writing to the relay.
//
// Its methods live in files named for their job. app is those files' interface,
// so they have no header of their own. selftest.h holds only the self-test's
// pure pieces. The files:
//   credentials.cc   loadOrCreate, readSettings, save, replaceCredentials
//   console_loop.cc  readStdin, answerFromInput, consoleLoop
//   command.cc       command, banner, rotate
//   confirm.cc       confirm, reportNotMoved
//   supervisor.cc    connectLoop, renewCredentials
//   session.cc       session, write, serveMessage (and the keep-alive)
//   call.cc          startCall, runCall
//   selftest.cc      selftest

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/log.h"
#include "base/queue.h"
#include "client/main/config.h"
#include "client/main/console.h"
#include "client/main/frame.h"
#include "client/main/task_group.h"
#include "client/tools/result.h"
#include "client/tools/tools.h"
#include "platform/memory/memory.h"
#include "platform/websocket/websocket.h"

namespace agent {

using namespace std::chrono_literals;

// The relay link's time constants; tests shorten them.
struct LinkTimings {
  std::chrono::milliseconds dialLimit = 15s;
  std::chrono::milliseconds writeLimit = 15s;
  std::chrono::milliseconds pingLimit = 10s;
  std::chrono::milliseconds pingPeriod = 20s;
  std::chrono::milliseconds callLimit = 85s;
  // The reconnection delays are multiples of this.
  std::chrono::nanoseconds backoffUnit = 1s;
  // A link up this long ends a run of key renewals: the renewal after it is
  // immediate again.
  std::chrono::milliseconds settledLink = 30s;
};

struct app {
  app(std::string settingsFile, std::string relayURL, Console& out,
      base::Log& logger)
      : cfgPath(std::move(settingsFile)),
        relay(std::move(relayURL)),
        console(out),
        log(logger) {}
  app(const app&) = delete;
  app& operator=(const app&) = delete;

  // Fixed after start.
  const std::string cfgPath;
  std::string relay;
  tools::Tools tools;
  Console& console;  // provides its own synchronisation
  base::Log& log;    // provides its own synchronisation

  // The queues provide their own synchronisation.
  base::Queue<std::string> lines{8};
  base::Queue<std::string> answers{1};

  std::mutex mu;
  // Written at start before other threads exist; later replaced (both fields
  // together) only under `mu`, by the supervisor. Other threads read it under
  // `mu`; the supervisor reads it without.
  config cfg;
  bool pending = false;  // guarded by mu: a question is waiting
  std::condition_variable questionAsked;  // with mu: `pending` was set
  bool rotating = false;  // guarded by mu: the person asked for a new key
  // guarded by mu: cancel functions of the calls in flight, by request id
  std::map<std::string, base::Canceler> cancels;

  // guarded by mu: the current relay connection; none between sessions
  std::shared_ptr<platform::WebSocket> conn;
  std::mutex wmu;  // one write at a time on the relay connection

  // Ends when the single tool run's input has ended (answerFromInput). No
  // answer can come any more, so a question then gets no at once.
  base::CancelSource inputClosed{base::Context()};

  // Fixed after start; tests replace them.
  std::chrono::milliseconds confirmLimit = 60s;
  // How long to wait before reading again a settings file found invalid.
  std::chrono::milliseconds rereadPause = 200ms;
  // Reads the settings file; loadConfig when empty.
  std::function<base::Result<config>(const std::string&)> readConfig;
  LinkTimings timings;
  platform::WebSocketDialer* dialer = nullptr;
  // Runs one relay call; the dispatcher unless a test replaces it.
  std::function<tools::toolResult(const base::Context&, const std::string&,
                                  const std::string&)>
      runTool;

  // The tasks of relay calls in flight; provides its own synchronisation.
  // Once its threads have ended, idle, the memory a burst of calls left
  // free goes back to the system.
  TaskGroup calls{TaskGroup::Limits{}, nullptr, platform::releaseFreeMemory};

  // Fills `cfg` from the settings file. When there is none, or it was read and
  // holds none that can be used, it makes and saves new credentials. A file
  // that is there but can't be read is kept. The console says why and what to
  // do, and the error is returned for the program to end.
  base::Status loadOrCreate();
  // The settings file's credentials when usable; the error's kind as
  // loadConfig's, invalid for credentials that can't be used.
  base::Result<config> readSettings() const;
  // Writes `cfg` to `cfgPath`; a failure is reported on the console.
  void save();
  // A new key and device secret in `cfg`, saved.
  void replaceCredentials();

  // Asks the person a yes-or-no question on the console; true only on a yes
  // within confirmLimit. One question at a time: a second gets no at once.
  bool confirm(const base::Context& ctx, const std::string& question,
               const std::vector<std::string>& details);

  // Shows, after a yes, one line for each file that was not moved
  // ("path: reason", escaped here).
  void reportNotMoved(const std::vector<std::string>& failures);

  // Reads console lines from `fd` into `lines` until the input ends.
  void readStdin(int fd = 0);

  // The single tool run's reader. Each console line from `fd` is held until a
  // question waits, then handed to it. At the input's end `inputClosed` ends.
  void answerFromInput(int fd = 0);

  // The console loop: hands each line to a waiting question, else to
  // `command`, until `interrupt` ends.
  void consoleLoop(const base::Context& interrupt);

  // Runs one console command (the line is already normalised).
  void command(const base::Context& ctx, const std::string& line);

  // Prints the start screen and puts the key on the clipboard.
  void banner();
  // Asks the relay to revoke the current key.
  void rotate(const base::Context& ctx);
  // Keeps the relay link up, one session after another. It stops when `ctx`
  // ends or the relay says this copy must stop (close codes 4000 and 4026).
  void connectLoop(const base::Context& ctx);
  // One link from dial to end; always returns the failure that ended it.
  base::Error session(const base::Context& ctx,
                      const std::function<void()>& onConnected);
  // Sends one frame on the current connection; "not connected" when there
  // is none.
  base::Status write(const base::Context& ctx, const frame& f);
  // Acts on one relay message that is not a pong.
  void serveMessage(const base::Context& interrupt, const std::string& message);
  // Starts the task of one `call` frame under its own context. With a
  // `refusal`, the call is answered with an error of that text and its tool
  // does not run.
  void startCall(const base::Context& interrupt, frame f,
                 std::string refusal = "");
  // The result of one call, run on its task: its tool's. Or an error, when the
  // call had ended, was refused, or ran out of memory.
  tools::toolResult runCall(const base::Context& callCtx, const frame& f,
                            const std::string& refusal);
  // Makes, saves and shows new credentials after the relay refused the key.
  // True when the person had asked for them (`new`).
  bool renewCredentials();
  // Runs the four reading tools and one search, prints a summary and logs
  // the results.
  void selftest();

  // Puts a text on the clipboard (a seam: tests replace it).
  std::function<base::Status(const std::string&)> clipboard;
};

}  // namespace agent
