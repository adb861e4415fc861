#pragma once
// Runs one program and collects what it wrote. The program is started by its
// full path with separate arguments: no shell, no search path. Its standard
// input is the null device or a given text. Its standard output and error
// output are captured apart from each other, each up to a limit. A program
// that writes more is killed, so that a flood of output can't take the
// agent's memory. When the context ends while it runs, the program and the
// process group it leads are killed with SIGKILL. The child inherits no
// descriptor of ours besides its three standard streams. So it can't keep a
// connection of the agent open.
//
// `runProcess` blocks the calling thread until the program has ended and its
// output is collected. Runs share nothing; call it from several threads at
// once freely. It never throws.

#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace platform {

// The most bytes kept of each output stream unless a run says otherwise.
inline constexpr size_t kDefaultMaxOutput = 8 << 20;

struct ProcessSpec {
  std::string path;               // full path, used unchanged
  std::vector<std::string> args;  // arguments after the program's own name
  // Written to the program's standard input, which is then closed; without
  // it, standard input is the null device.
  std::optional<std::string> input;
  // Standard output and error output go to the null device, and the run
  // ends when the program does. This is for a program that leaves a child
  // of its own running with those streams, which would keep captured
  // streams open. A clipboard program does: it serves what it was given
  // after it ends.
  bool discardOutput = false;
  // The most bytes kept of each of the two output streams. A program that
  // writes more is killed; the result keeps the first `maxOutput` bytes and
  // fails with the "output exceeds" error.
  size_t maxOutput = kDefaultMaxOutput;
  // "NAME=value" entries put in the program's environment, over the agent's
  // own of the same name (LC_ALL=C for text in a fixed language, say).
  std::vector<std::string> environment;
};

enum class ProcessEnd {
  notStarted,  // the context had ended, or the start failed
  exited,      // ended by itself with `exitCode`
  signalled,   // ended by `signal` (SIGKILL when we killed it)
};

struct ProcessResult {
  std::string output;       // standard output, at most maxOutput bytes
  std::string errorOutput;  // error output, at most maxOutput bytes
  ProcessEnd end = ProcessEnd::notStarted;
  int exitCode = 0;    // when exited
  int signal = 0;      // when signalled
  int startErrno = 0;  // when the start failed; 0 when the context had ended
  // A stream went past maxOutput and the program was killed for it.
  bool outputExceeded = false;
  // No error when the program exited with status 0. Otherwise one of:
  // - "standard output exceeds 8 MiB; the program was ended", or "error
  //   output". maxOutput shows as "N MiB" or "N bytes".
  // - "exit status N";
  // - "signal: killed", with the signal's name;
  // - "fork/exec PATH: no such file or directory", with the system's reason;
  // - the context's own error when it had ended before the start.
  base::Status status;

  bool ok() const { return status.ok(); }
};

ProcessResult runProcess(const base::Context& ctx, const ProcessSpec& job);

// The lower-case name of a signal ("killed", "terminated"); "signal N" for
// one outside the common set.
std::string signalName(int sig);

}  // namespace platform
