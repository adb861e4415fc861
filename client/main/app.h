#pragma once
// The agent's central record. Exactly one exists: main makes it and it lives
// until the process ends. The console loop, the line reader, the connection
// supervisor and every tool call share it; the comment beside each field says
// which lock guards it. `mu` and `wmu` are never held together, and `mu` only
// for short steps (never while printing, waiting or writing to the relay).

#include <chrono>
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
#include "client/tools/tools.h"

namespace agent {

using namespace std::chrono_literals;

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
  bool pending = false;   // guarded by mu: a question is waiting
  bool rotating = false;  // guarded by mu: the person asked for a new key
  // guarded by mu: cancel functions of the calls in flight, by request id
  std::map<std::string, base::Canceler> cancels;

  std::mutex wmu;  // one write at a time on the relay connection

  // Test seams, fixed after start.
  std::chrono::milliseconds confirmLimit = 60s;

  // Fills `cfg` from the settings file, or makes and saves new credentials
  // when the file holds none that can be used.
  void loadOrCreate();
  // Writes `cfg` to `cfgPath`; a failure is reported on the console.
  void save();

  // Asks the person a yes-or-no question on the console; true only on a yes
  // within confirmLimit. One question at a time: a second gets no at once.
  bool confirm(const base::Context& ctx, const std::string& question,
               const std::vector<std::string>& details);

  // Reads console lines from `fd` into `lines` until the input ends.
  void readStdin(int fd = 0);

  // The console loop: hands each line to a waiting question, else to
  // `command`, until `interrupt` ends.
  void consoleLoop(const base::Context& interrupt);

  // Runs one console command (the line is already normalised).
  void command(const base::Context& ctx, const std::string& line);

  // Prints the start screen and puts the key on the clipboard.
  void banner();
  // Asks the relay to revoke the current key.
  void rotate(const base::Context& ctx);
  // Sends the revoke frame on the current connection; "not connected" when
  // there is none.
  base::Status writeRevoke(const base::Context& ctx);
  // Runs the four reading tools and one search, prints a summary and logs
  // the results.
  void selftest();

  // Puts a text on the clipboard (a seam: tests replace it).
  std::function<base::Status(const std::string&)> clipboard;
};

}  // namespace agent
