// The sampler against the live Linux provider, with real child processes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "client/tools/top_processes.h"
#include "platform/stats/stats.h"

extern char** environ;

namespace tools {
namespace {

using namespace std::chrono_literals;

// A pipe not inherited by other children (macOS has no pipe2).
bool pipeCloseOnExec(int fds[2]) {
  if (::pipe(fds) != 0) return false;
  for (int i = 0; i < 2; ++i) ::fcntl(fds[i], F_SETFD, FD_CLOEXEC);
  return true;
}

// A shell child that writes one line once it is running its script; its
// standard input is a pipe that stays open (and silent) while it lives.
class Child {
 public:
  explicit Child(const char* script) {
    int out[2], in[2];
    if (!pipeCloseOnExec(out) || !pipeCloseOnExec(in)) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    const char* argv[] = {"/bin/sh", "-c", script, nullptr};
    if (posix_spawn(&pid_, "/bin/sh", &fa, nullptr,
                    const_cast<char* const*>(argv), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (stdin_ >= 0) ::close(stdin_);
    if (stdout_ >= 0) ::close(stdout_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // Waits (up to 10 s) for the child's line.
  bool started() {
    if (pid_ <= 0) return false;
    pollfd p{stdout_, POLLIN, 0};
    char c;
    return ::poll(&p, 1, 10'000) == 1 && ::read(stdout_, &c, 1) == 1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
};

const procRow* findRow(const std::vector<procRow>& rows, int32_t pid) {
  for (const auto& r : rows)
    if (r.pid == pid) return &r;
  return nullptr;
}

// The processor time a process has used, from the kernel's per-process
// clock rather than /proc.
double cpuSeconds(pid_t pid) {
  clockid_t clock;
  timespec ts{};
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &ts) != 0)
    return -1;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

TEST(TopProcessesLive, BusyChildShowsAboutOneProcessorAndIdleOneAboutNone) {
  Child busy("echo go; while :; do :; done");
  Child idle("echo go; read x");
  ASSERT_TRUE(busy.started());
  ASSERT_TRUE(idle.started());

  auto stats = platform::makeStats();
  double cpuBefore = cpuSeconds(busy.pid());
  auto start = base::Clock::now();
  auto top = topProcesses(base::Context{}, *stats, 1'000'000);
  double wall =
      std::chrono::duration<double>(base::Clock::now() - start).count();
  double cpuAfter = cpuSeconds(busy.pid());
  ASSERT_GE(cpuBefore, 0);
  ASSERT_TRUE(top.has_value());
  const procRow* b = findRow(top->byCpu, busy.pid());
  const procRow* i = findRow(top->byCpu, idle.pid());
  ASSERT_NE(b, nullptr);
  ASSERT_NE(i, nullptr);
  // On an idle machine the child has a processor to itself and shows about
  // 100; when other work shares the processors it gets less, so the figure
  // is checked against the child's own processor clock over the call.
  double share = (cpuAfter - cpuBefore) / wall * 100;
  std::printf("busy child %.1f%% (its clock: %.1f%%), idle child %.1f%%\n",
              b->cpuPercent, share, i->cpuPercent);
  EXPECT_EQ(b->name, "sh");
  EXPECT_NEAR(b->cpuPercent, share, 10.0);
  EXPECT_GT(b->cpuPercent, 10.0);
  EXPECT_LE(b->cpuPercent, 102.0);  // a second of clock ticks can show 101
  EXPECT_LT(i->cpuPercent, 2.0);
  EXPECT_GE(i->cpuPercent, 0.0);
  EXPECT_EQ(top->byCpu.size(), top->byMemory.size());
  const procRow* self = findRow(top->byMemory, getpid());
  ASSERT_NE(self, nullptr);
  EXPECT_GT(self->memoryMb, 0u);
}

TEST(TopProcessesLive, CancelDuringTheSampleGivesNothingAtOnce) {
  auto stats = platform::makeStats();
  base::CancelSource call{base::Context{}};
  std::mutex mu;
  std::condition_variable cv;
  bool sampling = false;
  SampleTiming timing;  // the real second
  timing.now = [&mu, &cv, &sampling] {
    {
      std::lock_guard<std::mutex> lock(mu);
      sampling = true;
    }
    cv.notify_all();
    return base::Clock::now();
  };
  std::thread canceller([&mu, &cv, &sampling, &call] {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait_for(lock, 10s, [&sampling] { return sampling; });
    call.cancel();
  });
  auto start = base::Clock::now();
  auto top = topProcesses(call.context(), *stats, 8, timing);
  auto took = base::Clock::now() - start;
  canceller.join();
  EXPECT_FALSE(top.has_value());
  EXPECT_LT(took, 1s);
}

}  // namespace
}  // namespace tools
