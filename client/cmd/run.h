#pragma once
// The external command runner. It runs one command-line tool by its full
// path with a time limit. It gives back the trimmed standard output, and an
// error whose text a tool can pass on to the agent unchanged. What a command
// may write is limited too, to 8 MiB per stream. One that writes more is
// ended and its run fails, so a flood of output can't take the agent's
// memory. Built on the platform's process runner. Runs share nothing: safe
// from several threads.

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "platform/process/process.h"

namespace cmd {

// The longest error text taken from a command's error output, in bytes.
inline constexpr size_t kMaxErrorText = 300;

// The error of a command that failed and said why on its error output.
struct cmdError {
  // The error output, trimmed of white space at both ends; never empty when
  // made by `run`.
  std::string msg;

  // `msg`, or its first 300 bytes when it is longer (even inside a
  // character).
  std::string text() const;
  base::Error error() const { return {base::ErrorKind::command, text()}; }
};

struct RunOptions {
  // The most bytes kept of each of the two output streams; a command that
  // writes more is killed.
  size_t maxOutput = platform::kDefaultMaxOutput;
  // "NAME=value" entries set in the command's environment over the agent's.
  std::vector<std::string> environment;
};

struct RunResult {
  // Standard output trimmed of white space at both ends; kept beside an
  // error too.
  std::string output;
  // No error when the command started and exited with status 0. Otherwise:
  // - "context deadline exceeded" when the time ran out; the command is killed.
  // - "standard output exceeds 8 MiB; the program was ended" (or error output)
  //   when it wrote too much; it is killed.
  // - the `cmdError` text when it wrote to its error output;
  // - else the process runner's own error ("exit status 1", "signal: killed",
  //   "fork/exec PATH: ..."). Or the context's error, when it had ended before
  //   the start.
  base::Status status;
  // The whole error output, trimmed of white space at both ends, at most
  // `maxOutput` bytes. It is kept whatever the status. A caller may look for
  // its own lines past the 300 bytes of the error text.
  std::string errorOutput;
};

// Runs the program at `path` (never looked up on a search path) with `args` as
// separate arguments. There is no shell, and standard input is the null device.
// The run gets a context derived from `ctx`. Its deadline is the sooner of
// ctx's and now + `limit`. The program is killed when that context ends.
RunResult run(const base::Context& ctx, base::Clock::duration limit,
              const std::string& path, const std::vector<std::string>& args,
              const RunOptions& options = {});

}  // namespace cmd
