#include "client/main/testing/agent_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;
#include <filesystem>

namespace agent::testing {
namespace {

// A pipe whose ends no other program the test starts inherits. pipe2 would
// set the flag at once, but macOS has no pipe2.
bool pipeCloseOnExec(int fds[2]) {
  if (::pipe(fds) != 0) return false;
  for (int i = 0; i < 2; ++i) ::fcntl(fds[i], F_SETFD, FD_CLOEXEC);
  return true;
}

}  // namespace

TempDir::TempDir() {
  std::string tmpl =
      (std::filesystem::temp_directory_path() / "vc-test-XXXXXX").string();
  char* made = ::mkdtemp(tmpl.data());
  path_ = made ? made : "";
  // Resolve links (macOS /var → /private/var) so paths compare as the agent
  // sees them.
  std::error_code ec;
  auto canon = std::filesystem::canonical(path_, ec);
  if (!ec) path_ = canon.string();
}

TempDir::~TempDir() {
  std::error_code ec;
  // Folders a test made unreadable must be opened up to be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied,
           ec);
       !ec && it != std::filesystem::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(),
                                   std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::string agentPath() {
  const char* p = std::getenv("VC_AGENT");
  std::error_code ec;
  // Absolute, since tests may start the agent in another folder.
  auto path = std::filesystem::absolute(p ? p : "build/vostrel-connect", ec);
  return path.string();
}

AgentProcess::AgentProcess(const AgentOptions& options) {
  int in[2], out[2];
  if (!pipeCloseOnExec(in) || !pipeCloseOnExec(out)) return;
  std::string path = options.program.empty() ? agentPath() : options.program;
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  // Everything the child needs is prepared here: between fork and exec only
  // async-signal-safe calls are allowed, since other threads may hold locks.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    size_t eq = entry.find('=');
    if (eq != std::string::npos)
      env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // No desktop session: the agent under test never reaches the clipboard
  // of the person running the tests. A test may give it one.
  env.erase("DISPLAY");
  env.erase("WAYLAND_DISPLAY");
  for (const auto& [k, v] : options.env) {
    if (v.empty())
      env.erase(k);
    else
      env[k] = v;
  }
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  std::vector<char*> cenv;
  for (auto& e : envStrings) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();
  const rlimit addressSpace{options.addressSpace, options.addressSpace};

  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    if (cwd != nullptr && ::chdir(cwd) != 0) ::_exit(126);
    if (options.addressSpace != 0 && ::setrlimit(RLIMIT_AS, &addressSpace) != 0)
      ::_exit(126);
    // A fresh signal state: the test runner may have blocked or ignored some.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(path.c_str(), cargv.data(), cenv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  stdin_ = in[1];
  int fd = out[0];
  reader_ = std::thread([this, fd] { readLoop(fd); });
}

AgentProcess::~AgentProcess() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    (void)waitExit(10s);
  }
  if (stdin_ >= 0) ::close(stdin_);
  if (reader_.joinable()) reader_.join();
}

void AgentProcess::readLoop(int fd) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard<std::mutex> g(mu_);
    if (n <= 0) {
      eof_ = true;
      grew_.notify_all();
      break;
    }
    output_.append(buf, static_cast<size_t>(n));
    grew_.notify_all();
  }
  ::close(fd);
}

void AgentProcess::sendRaw(const std::string& bytes) {
  size_t done = 0;
  while (stdin_ >= 0 && done < bytes.size()) {
    ssize_t n = ::write(stdin_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void AgentProcess::sendLine(const std::string& line) {
  sendRaw(line + "\n");
}

void AgentProcess::closeInput() {
  if (stdin_ >= 0) ::close(stdin_);
  stdin_ = -1;
}

void AgentProcess::interrupt() {
  if (pid_ > 0 && !status_) ::kill(pid_, SIGINT);
}

std::string AgentProcess::output() const {
  std::lock_guard<std::mutex> g(mu_);
  return output_;
}

bool AgentProcess::waitForOutput(const std::string& needle,
                                 std::chrono::milliseconds limit,
                                 size_t from) const {
  std::unique_lock<std::mutex> lock(mu_);
  auto found = [&] { return output_.find(needle, from) != std::string::npos; };
  return grew_.wait_for(lock, limit, [&] { return found() || eof_; }) &&
         found();
}

bool AgentProcess::waitOutputClosed(std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mu_);
  return grew_.wait_for(lock, limit, [this] { return eof_; });
}

std::optional<int> AgentProcess::waitExit(std::chrono::milliseconds limit) {
  if (status_) return status_;
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    // Child exit can't be waited on with a time limit portably; poll briefly.
    std::this_thread::sleep_for(5ms);
  }
}

RunResult runAgent(const AgentOptions& options,
                   std::chrono::milliseconds limit) {
  AgentProcess p(options);
  p.closeInput();
  RunResult r;
  auto st = p.waitExit(limit);
  r.status = st.value_or(-1000);
  // The reader may still be draining the pipe after the exit.
  p.waitOutputClosed(5s);
  r.output = p.output();
  return r;
}

}  // namespace agent::testing
