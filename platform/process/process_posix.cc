#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string_view>
#include <utility>

#include "base/unique_fd.h"
#include "platform/process/process.h"
#include "platform/process/spawn_fds.h"

extern char** environ;

namespace platform {
namespace {

using base::UniqueFd;

// The names people know signals by, as the runner's error texts show them.
struct SignalName {
  int sig;
  const char* name;
};
constexpr SignalName kSignalNames[] = {
    {SIGHUP, "hangup"},
    {SIGINT, "interrupt"},
    {SIGQUIT, "quit"},
    {SIGILL, "illegal instruction"},
    {SIGTRAP, "trace/breakpoint trap"},
    {SIGABRT, "aborted"},
    {SIGBUS, "bus error"},
    {SIGFPE, "floating point exception"},
    {SIGKILL, "killed"},
    {SIGUSR1, "user defined signal 1"},
    {SIGSEGV, "segmentation fault"},
    {SIGUSR2, "user defined signal 2"},
    {SIGPIPE, "broken pipe"},
    {SIGALRM, "alarm clock"},
    {SIGTERM, "terminated"},
};

constexpr size_t kReadChunk = 64 * 1024;

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// A pipe whose two ends are not inherited by programs started elsewhere in
// the process. Returns 0 or an errno value.
int makePipe(Pipe& p) {
  int fds[2];
  if (::pipe(fds) != 0) return errno;
  p.read = UniqueFd(fds[0]);
  p.write = UniqueFd(fds[1]);
  for (int fd : fds) {
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return errno;
  }
  return 0;
}

int setNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  return 0;
}

base::Error startError(const std::string& path, int err) {
  return {err == ENOENT ? base::ErrorKind::notFound : base::ErrorKind::io,
          "fork/exec " + path + ": " + base::errnoText(err)};
}

// write() that can't raise SIGPIPE in this process when the child has closed
// its end. SIGPIPE is blocked on this thread for the call. One that the call
// itself raised is taken off again before the mask is restored.
ssize_t writeWithoutSigpipe(int fd, const char* data, size_t size) {
  sigset_t pipeOnly, old, pending;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  sigpending(&pending);
  bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &old);
  ssize_t n = ::write(fd, data, size);
  int err = errno;
  if (n < 0 && err == EPIPE && !wasPending) {
    sigpending(&pending);
    int sig = 0;
    if (sigismember(&pending, SIGPIPE) == 1) sigwait(&pipeOnly, &sig);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return n;
}

// How a read of one output stream ended.
enum class ReadEnd {
  more,      // nothing more for now; more may come
  ended,     // the end of the stream, or a read error
  exceeded,  // the stream went past its limit; the rest was dropped
};

// Reads what is available into `into`, which keeps at most `cap` bytes.
ReadEnd readAvailable(int fd, std::string& into, size_t cap) {
  char buf[kReadChunk];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      size_t room = cap - std::min(cap, into.size());
      if (static_cast<size_t>(n) > room) {
        into.append(buf, room);
        return ReadEnd::exceeded;
      }
      into.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return ReadEnd::more;
    return ReadEnd::ended;
  }
}

// The pipes of one run, parent's ends and child's ends.
struct Plumbing {
  Pipe in;  // used only when there is input
  Pipe out;
  Pipe err;
  Pipe wake;  // written by the cancellation callback
};

int preparePlumbing(Plumbing& p, bool withInput) {
  if (int e = withInput ? makePipe(p.in) : 0) return e;
  if (int e = makePipe(p.out)) return e;
  if (int e = makePipe(p.err)) return e;
  if (int e = makePipe(p.wake)) return e;
  for (const UniqueFd* fd :
       {&p.out.read, &p.err.read, &p.wake.read, &p.wake.write}) {
    if (int e = setNonBlocking(fd->get())) return e;
  }
  if (withInput) return setNonBlocking(p.in.write.get());
  return 0;
}

// The agent's environment with `entries` ("NAME=value") put over it. The
// pointers point into `entries` and environ, which outlive the spawn.
std::vector<char*> mergedEnvironment(const std::vector<std::string>& entries) {
  auto nameOf = [](std::string_view entry) {
    return entry.substr(0, entry.find('='));
  };
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view name = nameOf(*e);
    bool replaced = std::any_of(
        entries.begin(), entries.end(),
        [name, &nameOf](const std::string& x) { return nameOf(x) == name; });
    if (!replaced) env.push_back(*e);
  }
  for (const auto& x : entries) env.push_back(const_cast<char*>(x.c_str()));
  env.push_back(nullptr);
  return env;
}

// posix_spawn with the child's standard streams set up and every other
// descriptor closed. Signals go back to their defaults, unblocked: the agent
// blocks SIGINT in its threads, and a blocked or ignored signal survives
// exec. The child leads its own process group, so a kill reaches what it
// started too. Returns 0 or an errno value.
int spawnChild(const ProcessSpec& job, const Plumbing& p, pid_t* pid) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int e = posix_spawn_file_actions_init(&actions)) return e;
  if (int e = posix_spawnattr_init(&attr)) {
    posix_spawn_file_actions_destroy(&actions);
    return e;
  }
  short flags =
      POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP;
  int e = job.input ? posix_spawn_file_actions_adddup2(
                          &actions, p.in.read.get(), STDIN_FILENO)
                    : posix_spawn_file_actions_addopen(
                          &actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (job.discardOutput) {
    // The pipes stay unused: our write ends close after the start, so they
    // end at once.
    for (int fd : {STDOUT_FILENO, STDERR_FILENO})
      if (!e)
        e = posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                             O_WRONLY, 0);
  } else {
    if (!e)
      e = posix_spawn_file_actions_adddup2(&actions, p.out.write.get(),
                                           STDOUT_FILENO);
    if (!e)
      e = posix_spawn_file_actions_adddup2(&actions, p.err.write.get(),
                                           STDERR_FILENO);
  }
  if (!e) e = detail::closeInheritedFds(&actions, &flags);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  if (!e) e = posix_spawnattr_setsigmask(&attr, &none);
  if (!e) e = posix_spawnattr_setsigdefault(&attr, &all);
  if (!e) e = posix_spawnattr_setpgroup(&attr, 0);
  if (!e) e = posix_spawnattr_setflags(&attr, flags);
  if (!e) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(job.path.c_str()));
    for (const auto& a : job.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> env;
    if (!job.environment.empty()) env = mergedEnvironment(job.environment);
    e = posix_spawn(pid, job.path.c_str(), &actions, &attr, argv.data(),
                    env.empty() ? environ : env.data());
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return e;
}

// Moves the input text into the child's standard input as the pipe takes it.
// The pipe is closed once everything is written or the child stopped reading.
class InputFeeder {
 public:
  InputFeeder(UniqueFd fd, const std::string* text)
      : fd_(std::move(fd)), text_(text) {
    if (text_ == nullptr || text_->empty()) fd_.reset();
  }
  bool pending() const { return static_cast<bool>(fd_); }
  int fd() const { return fd_.get(); }

  void feed() {
    while (fd_) {
      size_t left = text_->size() - done_;
      ssize_t n = writeWithoutSigpipe(fd_.get(), text_->data() + done_,
                                      std::min(left, kReadChunk));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n < 0) {
        fd_.reset();  // the child closed its end; it gets no more
        return;
      }
      done_ += static_cast<size_t>(n);
      if (done_ == text_->size()) fd_.reset();
    }
  }

 private:
  UniqueFd fd_;
  const std::string* text_;
  size_t done_ = 0;
};

// Why collecting the output stopped.
enum class PumpEnd {
  streamsClosed,   // both streams ended and the input is written
  contextEnded,    // the wake pipe said so (or waiting failed)
  outputExceeded,  // a stream went past the limit
};

// Collects both output streams, each up to `cap` bytes, and feeds the input. It
// stops when the streams end, when the wake pipe says the context ended, or
// when a stream goes past its limit. `exceeded` names the stream that did.
PumpEnd pump(Plumbing& p, InputFeeder& input, size_t cap, std::string& out,
             std::string& err, const char** exceeded) {
  UniqueFd& outFd = p.out.read;
  UniqueFd& errFd = p.err.read;
  for (;;) {
    if (!outFd && !errFd && !input.pending()) return PumpEnd::streamsClosed;
    pollfd fds[4];
    nfds_t n = 0;
    fds[n++] = {p.wake.read.get(), POLLIN, 0};
    if (outFd) fds[n++] = {outFd.get(), POLLIN, 0};
    if (errFd) fds[n++] = {errFd.get(), POLLIN, 0};
    if (input.pending()) fds[n++] = {input.fd(), POLLOUT, 0};
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      return PumpEnd::contextEnded;  // can't wait any more: the same
    }
    if (fds[0].revents) return PumpEnd::contextEnded;
    for (nfds_t i = 1; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == outFd.get() || fds[i].fd == errFd.get()) {
        bool isOut = fds[i].fd == outFd.get();
        UniqueFd& fd = isOut ? outFd : errFd;
        ReadEnd end = readAvailable(fd.get(), isOut ? out : err, cap);
        if (end == ReadEnd::exceeded) {
          *exceeded = isOut ? "standard output" : "error output";
          return PumpEnd::outputExceeded;
        }
        if (end == ReadEnd::ended) fd.reset();
      } else {
        input.feed();
      }
    }
  }
}

// "8 MiB" or "1000 bytes".
std::string sizeText(size_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0)
    return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// The child closed its output but may still run. No descriptor to wait on for
// its end works on every system. So look with WNOHANG at short, growing
// intervals while watching the wake pipe. Returns true when the context ended
// first.
bool awaitExit(pid_t pid, int wakeFd, int* wstatus, int* waitErr) {
  auto interval = std::chrono::milliseconds(1);
  for (;;) {
    pid_t r = ::waitpid(pid, wstatus, WNOHANG);
    if (r == pid) return false;
    if (r < 0 && errno != EINTR) {
      *waitErr = errno;
      return false;
    }
    pollfd wake{wakeFd, POLLIN, 0};
    if (::poll(&wake, 1, static_cast<int>(interval.count())) > 0) return true;
    interval = std::min(interval * 2, std::chrono::milliseconds(50));
  }
}

// Returns 0 or an errno value (ECHILD when SIGCHLD is ignored and the
// system reaped the child itself).
int reap(pid_t pid, int* wstatus) {
  for (;;) {
    if (::waitpid(pid, wstatus, 0) == pid) return 0;
    if (errno != EINTR) return errno;
  }
}

// What was left in a stream after the program ended, within the limit.
void drain(UniqueFd& fd, std::string& into, size_t cap) {
  if (fd) readAvailable(fd.get(), into, cap);
  fd.reset();
}

void setEnd(ProcessResult& r, int wstatus) {
  if (WIFEXITED(wstatus)) {
    r.end = ProcessEnd::exited;
    r.exitCode = WEXITSTATUS(wstatus);
    if (r.exitCode != 0)
      r.status = base::Error{base::ErrorKind::command,
                             "exit status " + std::to_string(r.exitCode)};
  } else if (WIFSIGNALED(wstatus)) {
    r.end = ProcessEnd::signalled;
    r.signal = WTERMSIG(wstatus);
    r.status = base::Error{base::ErrorKind::command,
                           "signal: " + signalName(r.signal)};
  }
}

}  // namespace

std::string signalName(int sig) {
  for (const auto& s : kSignalNames) {
    if (s.sig == sig) return s.name;
  }
  return "signal " + std::to_string(sig);
}

ProcessResult runProcess(const base::Context& ctx, const ProcessSpec& job) {
  ProcessResult r;
  if (auto e = ctx.err()) {
    r.status = *e;
    return r;
  }
  Plumbing p;
  pid_t pid = 0;
  int e = preparePlumbing(p, job.input.has_value());
  if (!e) e = spawnChild(job, p, &pid);
  if (e) {
    r.startErrno = e;
    r.status = startError(job.path, e);
    return r;
  }
  // The child has its copies; ours would keep the streams from ending.
  p.in.read.reset();
  p.out.write.reset();
  p.err.write.reset();

  InputFeeder input(std::move(p.in.write), job.input ? &*job.input : nullptr);
  int wstatus = 0;
  int waitErr = 0;
  const char* exceeded = nullptr;  // the stream that went past the limit
  {
    int wakeFd = p.wake.write.get();
    base::CancelCallback onEnd(ctx, [wakeFd] {
      char b = 1;
      [[maybe_unused]] ssize_t n = ::write(wakeFd, &b, 1);
    });
    PumpEnd end =
        pump(p, input, job.maxOutput, r.output, r.errorOutput, &exceeded);
    r.outputExceeded = end == PumpEnd::outputExceeded;
    bool stop = end != PumpEnd::streamsClosed;
    if (!stop) stop = awaitExit(pid, p.wake.read.get(), &wstatus, &waitErr);
    if (stop) {
      // The zombie keeps pid and group id from being reused until reaped.
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      waitErr = reap(pid, &wstatus);
    }
  }  // the callback is gone before the wake pipe closes
  drain(p.out.read, r.output, job.maxOutput);
  drain(p.err.read, r.errorOutput, job.maxOutput);
  if (waitErr) {
    r.status =
        base::Error{base::ErrorKind::io, "wait: " + base::errnoText(waitErr)};
    return r;
  }
  setEnd(r, wstatus);
  if (r.outputExceeded)
    r.status =
        base::Error{base::ErrorKind::command,
                    std::string(exceeded) + " exceeds " +
                        sizeText(job.maxOutput) + "; the program was ended"};
  return r;
}

}  // namespace platform
