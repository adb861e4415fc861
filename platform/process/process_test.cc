#include "platform/process/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/testing/joining_thread.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kSh = "/bin/sh";

ProcessResult sh(const base::Context& ctx, const std::string& script,
                 std::optional<std::string> input = std::nullopt) {
  return runProcess(ctx, {kSh, {"-c", script}, std::move(input)});
}

// False once `pid` has ended (gone, or a zombie); `line` gets its /proc
// status line.
bool isRunning(pid_t pid, std::string& line) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat || !std::getline(stat, line)) return false;
  auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return false;
  char state = line[close + 2];
  return state != 'Z' && state != 'X';
}

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/process_test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string path(const std::string& name) const { return dir_ / name; }

  // Waits until the child made `name`, so a test acts while it surely runs.
  bool waitForFile(const std::string& name) const {
    auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      if (fs::exists(path(name))) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  fs::path dir_;
};

TEST_F(ProcessTest, CapturesOutputAndErrorOutputApart) {
  auto r = sh(base::Context(), "printf out1; printf err1 >&2; printf out2");
  EXPECT_TRUE(r.ok()) << r.status.error();
  EXPECT_EQ(r.end, ProcessEnd::exited);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "out1out2");
  EXPECT_EQ(r.errorOutput, "err1");
}

TEST_F(ProcessTest, PassesArgumentsUnchangedWithoutAShell) {
  auto r = runProcess(
      base::Context(),
      {"/usr/bin/printf", {"%s|", "a b", "$HOME", "*", "'q'", "", "x;y\nz"}});
  ASSERT_TRUE(r.ok()) << r.status.error();
  EXPECT_EQ(r.output, "a b|$HOME|*|'q'||x;y\nz|");
}

TEST_F(ProcessTest, CapturesLargeOutputOnBothStreams) {
  // More than a pipe holds, on both streams at once: a runner that reads one
  // stream to its end before the other deadlocks here.
  auto r =
      sh(base::Context(),
         "i=0; while [ $i -lt 2000 ]; do "
         "echo 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx'; "
         "echo 'yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy' "
         ">&2; i=$((i+1)); done");
  ASSERT_TRUE(r.ok()) << r.status.error();
  EXPECT_EQ(r.output.size(), 2000u * 59);
  EXPECT_EQ(r.errorOutput.size(), 2000u * 59);
  EXPECT_EQ(r.output.find('y'), std::string::npos);
  EXPECT_EQ(r.errorOutput.find('x'), std::string::npos);
}

TEST_F(ProcessTest, StandardInputIsTheNullDeviceByDefault) {
  auto r = runProcess(base::Context(), {"/bin/cat", {}});
  ASSERT_TRUE(r.ok()) << r.status.error();
  EXPECT_EQ(r.output, "");
}

TEST_F(ProcessTest, FeedsTheGivenInputText) {
  std::string big(1 << 20, 'z');
  for (size_t i = 0; i < big.size(); i += 4097) big[i] = '\n';
  for (const std::string& input :
       {std::string(""), std::string("ключ\nk2"), big}) {
    auto r = runProcess(base::Context(), {"/bin/cat", {}, input});
    ASSERT_TRUE(r.ok()) << r.status.error();
    EXPECT_EQ(r.output, input);
  }
}

TEST_F(ProcessTest, ChildThatReadsNoInputDoesNotHurtTheAgent) {
  // The child exits without reading; writing the rest must not raise SIGPIPE
  // in this process.
  auto r = sh(base::Context(), "exit 0", std::string(1 << 20, 'a'));
  EXPECT_TRUE(r.ok()) << r.status.error();
}

TEST_F(ProcessTest, ReportsHowTheProgramEnded) {
  std::string notExecutable = path("plain.txt");
  std::ofstream(notExecutable) << "echo hi\n";
  struct Case {
    ProcessSpec job;
    ProcessEnd end;
    std::string error;  // empty: no error
  };
  const Case cases[] = {
      {{kSh, {"-c", "exit 0"}}, ProcessEnd::exited, ""},
      {{kSh, {"-c", "exit 3"}}, ProcessEnd::exited, "exit status 3"},
      {{kSh, {"-c", "exit 255"}}, ProcessEnd::exited, "exit status 255"},
      {{kSh, {"-c", "kill -TERM $$"}},
       ProcessEnd::signalled,
       "signal: terminated"},
      {{kSh, {"-c", "kill -KILL $$"}}, ProcessEnd::signalled, "signal: killed"},
      {{kSh, {"-c", "kill -INT $$"}},
       ProcessEnd::signalled,
       "signal: interrupt"},
      {{"/no/such/program", {}},
       ProcessEnd::notStarted,
       "fork/exec /no/such/program: no such file or directory"},
      // A bare name is not looked up on PATH.
      {{"sh", {"-c", "exit 0"}},
       ProcessEnd::notStarted,
       "fork/exec sh: no such file or directory"},
      {{notExecutable, {}},
       ProcessEnd::notStarted,
       "fork/exec " + notExecutable + ": permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.job.path + " " +
                 (c.job.args.empty() ? "" : c.job.args.back()));
    auto r = runProcess(base::Context(), c.job);
    EXPECT_EQ(r.end, c.end);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << r.status.error();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.status.error().message, c.error);
    }
  }
  auto missing = runProcess(base::Context(), {"/no/such/program", {}});
  EXPECT_EQ(missing.startErrno, ENOENT);
}

TEST_F(ProcessTest, SignalNames) {
  EXPECT_EQ(signalName(SIGKILL), "killed");
  EXPECT_EQ(signalName(SIGSEGV), "segmentation fault");
  EXPECT_EQ(signalName(SIGPIPE), "broken pipe");
  EXPECT_EQ(signalName(1000), "signal 1000");
}

TEST_F(ProcessTest, EndedContextStartsNothing) {
  std::string marker = path("ran");
  base::CancelSource cancelled{base::Context()};
  cancelled.cancel();
  base::CancelSource expired(base::Context(), 0s);
  ASSERT_TRUE(expired.context().done());
  struct Case {
    const base::Context& ctx;
    std::string error;
  };
  for (const Case& c : {Case{cancelled.context(), "context canceled"},
                        Case{expired.context(), "context deadline exceeded"}}) {
    auto r = sh(c.ctx, "touch " + marker);
    EXPECT_EQ(r.end, ProcessEnd::notStarted);
    EXPECT_EQ(r.startErrno, 0);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.status.error().message, c.error);
  }
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(ProcessTest, DeadlineKillsTheProgramAndWhatItStarted) {
  // The shell waits for a child of its own that holds both output pipes: only
  // a kill of the whole group lets the streams end.
  std::string pidFile = path("pid");
  base::CancelSource limit(base::Context(), 200ms);
  auto start = std::chrono::steady_clock::now();
  auto r = sh(limit.context(),
              "echo early; sleep 30 & echo $! > " + pidFile + "; wait");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(r.end, ProcessEnd::signalled);
  EXPECT_EQ(r.signal, SIGKILL);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status.error().message, "signal: killed");
  EXPECT_EQ(r.output, "early\n");

  pid_t grandchild = 0;
  std::ifstream(pidFile) >> grandchild;
  ASSERT_GT(grandchild, 0);
  if (!fs::exists("/proc/self/stat")) return;
  // The kill reaches it a moment later; it may then linger as a zombie until
  // someone reaps it, but it must stop running.
  auto until = std::chrono::steady_clock::now() + 10s;
  std::string line;
  while (std::chrono::steady_clock::now() < until) {
    if (!isRunning(grandchild, line)) return;
    std::this_thread::sleep_for(2ms);
  }
  ADD_FAILURE() << "still running: " << line;
}

TEST_F(ProcessTest, CancelKillsAndKeepsWhatWasWrittenBefore) {
  std::string marker = path("started");
  base::CancelSource call{base::Context()};
  base::JoiningThread canceller([this, &call] {
    if (waitForFile("started")) call.cancel();
  });
  auto r = sh(call.context(), "echo partial >&2; echo out; touch " + marker +
                                  "; exec sleep 30");
  canceller.join();
  EXPECT_EQ(r.end, ProcessEnd::signalled);
  EXPECT_EQ(r.status.error().message, "signal: killed");
  EXPECT_EQ(r.output, "out\n");
  EXPECT_EQ(r.errorOutput, "partial\n");
}

TEST_F(ProcessTest, ProgramThatClosedItsOutputIsStillWaitedForAndKilled) {
  auto exits = sh(base::Context(), "exec >&- 2>&-; sleep 0.05; exit 4");
  EXPECT_EQ(exits.status.error().message, "exit status 4");

  base::CancelSource limit(base::Context(), 150ms);
  auto hangs = sh(limit.context(), "exec >&- 2>&-; exec sleep 30");
  EXPECT_EQ(hangs.status.error().message, "signal: killed");
}

TEST_F(ProcessTest, EscapedChildHoldingThePipesDoesNotHoldTheRun) {
  // A child that left the process group keeps the output pipes open; the run
  // still ends once the program itself is gone.
  std::string pidFile = path("pid");
  base::CancelSource limit(base::Context(), 200ms);
  auto r = sh(limit.context(),
              "setsid sleep 30 & echo $! > " + pidFile + "; exec sleep 30");
  EXPECT_EQ(r.status.error().message, "signal: killed");
  pid_t escaped = 0;
  std::ifstream(pidFile) >> escaped;
  if (escaped > 0) ::kill(escaped, SIGKILL);
}

TEST_F(ProcessTest, DiscardedOutputLetsTheRunEndWithTheProgram) {
  // A program that leaves a child behind with its output, as a clipboard
  // program serving what it was given does: the run ends with the program,
  // and the child lives on.
  std::string pidFile = path("pid");
  ProcessSpec job{
      kSh,
      {"-c", "cat > " + path("got") +
                 "; echo out; echo err >&2; sleep 30 & echo $! > " + pidFile},
      "text"};
  job.discardOutput = true;
  base::CancelSource limit(base::Context(), 10s);
  auto start = std::chrono::steady_clock::now();
  auto r = runProcess(limit.context(), job);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(r.ok()) << r.status.error().message;
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.errorOutput, "");
  std::ifstream got(path("got"));
  std::string text((std::istreambuf_iterator<char>(got)), {});
  EXPECT_EQ(text, "text");
  pid_t child = 0;
  std::ifstream(pidFile) >> child;
  std::string line;
  EXPECT_TRUE(child > 0 && isRunning(child, line));
  if (child > 0) ::kill(child, SIGKILL);
}

TEST_F(ProcessTest, OutputPastTheLimitEndsTheProgram) {
  // Programs that write without end, on either stream: each is killed once
  // its stream passes the limit, and what it wrote is kept up to the limit
  // only. A program that writes exactly the limit succeeds.
  const size_t kLimit = 1 << 20;
  const struct {
    std::string path;
    std::vector<std::string> args;
    std::string error;  // "" for success
    size_t out, err;    // bytes kept
  } cases[] = {
      {"/usr/bin/yes",
       {},
       "standard output exceeds 1 MiB; the program was ended",
       kLimit,
       0},
      {kSh,
       {"-c", "echo starting >&2; exec /usr/bin/yes"},
       "standard output exceeds 1 MiB; the program was ended",
       kLimit,
       9},
      {kSh,
       {"-c", "echo out; exec /usr/bin/yes flood >&2"},
       "error output exceeds 1 MiB; the program was ended",
       4,
       kLimit},
      {kSh, {"-c", "head -c 1048576 /dev/zero"}, "", kLimit, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? c.path : c.args.back());
    ProcessSpec job{c.path, c.args, std::nullopt};
    job.maxOutput = kLimit;
    base::CancelSource limit(base::Context(), 60s);
    auto r = runProcess(limit.context(), job);
    EXPECT_FALSE(limit.context().err()) << "ended by the time limit";
    EXPECT_EQ(r.ok() ? "" : r.status.error().message, c.error);
    EXPECT_EQ(r.outputExceeded, !c.error.empty());
    EXPECT_EQ(r.output.size(), c.out);
    EXPECT_EQ(r.errorOutput.size(), c.err);
    if (!c.error.empty()) {
      EXPECT_EQ(r.end, ProcessEnd::signalled);
      EXPECT_EQ(r.status.error().kind, base::ErrorKind::command);
    }
  }
}

TEST_F(ProcessTest, EnvironmentEntriesReplaceTheAgentsOwn) {
  ::setenv("VC_PROCESS_TEST_KEPT", "kept", 1);
  ::setenv("VC_PROCESS_TEST_SET", "old", 1);
  ProcessSpec job{kSh,
                  {"-c",
                   "echo \"$VC_PROCESS_TEST_KEPT $VC_PROCESS_TEST_SET "
                   "$VC_PROCESS_TEST_NEW\"; env | grep -c "
                   "'^VC_PROCESS_TEST_SET='"},
                  std::nullopt};
  job.environment = {"VC_PROCESS_TEST_SET=new", "VC_PROCESS_TEST_NEW=x y"};
  auto r = runProcess(base::Context(), job);
  ::unsetenv("VC_PROCESS_TEST_KEPT");
  ::unsetenv("VC_PROCESS_TEST_SET");
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.output, "kept new x y\n1\n");
}

TEST_F(ProcessTest, ChildInheritsNoDescriptorsOfTheAgent) {
  if (!fs::exists("/proc/self/fd")) GTEST_SKIP() << "no /proc on this system";
  // Like a socket opened without FD_CLOEXEC.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::dup2(fds[1], 100), 100);
  auto r = sh(base::Context(), "ls /proc/$$/fd; true");
  ::close(100);
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_TRUE(r.ok()) << r.status.error();
  EXPECT_EQ(r.output, "0\n1\n2\n");
}

TEST_F(ProcessTest, ChildGetsDefaultSignalsUnblocked) {
  if (!fs::exists("/proc/self/status")) GTEST_SKIP() << "no /proc";
  // The agent blocks SIGINT in its threads and may ignore SIGPIPE; neither
  // may reach the child.
  sigset_t intOnly, old;
  sigemptyset(&intOnly);
  sigaddset(&intOnly, SIGINT);
  pthread_sigmask(SIG_BLOCK, &intOnly, &old);
  auto oldPipe = ::signal(SIGPIPE, SIG_IGN);
  auto r =
      runProcess(base::Context(),
                 {"/bin/grep", {"-E", "^Sig(Blk|Ign)", "/proc/self/status"}});
  ::signal(SIGPIPE, oldPipe);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(r.ok()) << r.status.error();
  EXPECT_EQ(r.output.substr(0, 24), "SigBlk:\t0000000000000000") << r.output;
  auto ign = r.output.find("SigIgn:\t");
  ASSERT_NE(ign, std::string::npos);
  // Only the classic signals 1 to 31 count: glibc's spawn leaves its own
  // internal real-time signals (32 and 33) ignored in the child on purpose.
  uint64_t ignored = std::stoull(r.output.substr(ign + 8, 16), nullptr, 16);
  EXPECT_EQ(ignored & 0x7fffffffu, 0u) << r.output;
}

TEST_F(ProcessTest, RunsFromSeveralThreadsAtOnce) {
  constexpr int kRuns = 8;
  std::vector<ProcessResult> results(kRuns);
  {
    std::vector<base::JoiningThread> threads;
    for (int i = 0; i < kRuns; ++i) {
      threads.emplace_back([i, &results] {
        std::string n = std::to_string(i);
        results[i] = runProcess(
            base::Context(),
            {kSh, {"-c", "cat; echo err" + n + " >&2; exit " + n}, "in" + n});
      });
    }
  }
  for (int i = 0; i < kRuns; ++i) {
    std::string n = std::to_string(i);
    EXPECT_EQ(results[i].output, "in" + n);
    EXPECT_EQ(results[i].errorOutput, "err" + n + "\n");
    EXPECT_EQ(results[i].exitCode, i);
  }
}

}  // namespace
}  // namespace platform
