/*
 * Runs a relay script as a child process joined by two pipes: command lines go to its standard
 * input, and JSON events come back on its standard output. A reader thread parses each output line
 * into a queue, from which callers take events by kind; a command is a written line followed by a
 * wait for the next "ack" event. The queue and the end-of-output flag are shared under one mutex
 * and signalled through one condition variable. Starting returns only after the "ready" event has
 * supplied the port and certificate path.
 */
#include "tests/relay/relay_driver.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace testrelay {
namespace {

// `name` is a script beside relay.py; relay.py itself when empty.
std::string scriptPath(const std::string& name) {
  std::string script = name.empty() ? "relay.py" : name;
  const char* dir = std::getenv("VC_SOURCE_DIR");
  if (dir != nullptr && *dir != '\0')
    return std::string(dir) + "/tests/relay/" + script;
  // The path is cut after its last slash, so "/a/relay.py" gives "/a/". With no slash, rfind
  // returns npos, adding 1 wraps to 0, and the bare script name is left.
  std::string relay = VC_RELAY_SCRIPT;
  return relay.substr(0, relay.rfind('/') + 1) + script;
}

// Sockets from the WebSocket library are opened without close-on-exec; a
// relay that inherited one would hold the test's own end of a connection
// open after the test closed it.
void closeOnExecAll() {
  DIR* d = opendir("/dev/fd");
  if (d == nullptr) return;
  std::vector<int> fds;
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    long fd = std::strtol(e->d_name, &end, 10);
    // "." and ".." fail the full-number check. Descriptors 0 to 2 stay inheritable, and the
    // directory's own descriptor is left out because closedir ends it.
    if (*end == '\0' && fd > 2 && fd != dirfd(d)) fds.push_back(int(fd));
  }
  closedir(d);
  for (int fd : fds) {
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

bool pipeCloseOnExec(int fds[2]) {
  if (pipe(fds) != 0) return false;
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return true;
}

// A pipe may take only part of the data: if 3 of 5 bytes are written, the loop goes on with the
// other 2. False means some bytes may already have gone out.
bool writeAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    s.remove_prefix(size_t(n));
  }
  return true;
}

// Gives member() something to return by reference when there is no such key.
const json::Value kNull;

}  // namespace

base::Result<std::unique_ptr<Relay>> Relay::start(const Options& options) {
  std::vector<std::string> args = {"/usr/bin/python3",
                                   scriptPath(options.script)};
  if (options.tls) args.push_back("--tls");
  for (const auto& name : options.certNames) {
    args.push_back("--cert-name");
    args.push_back(name);
  }
  args.insert(args.end(), options.args.begin(), options.args.end());
  if (access(args[0].c_str(), X_OK) != 0)
    return base::Error::notFound("no /usr/bin/python3");

  int inPipe[2], outPipe[2];
  if (!pipeCloseOnExec(inPipe)) return base::Error::io("pipe");
  if (!pipeCloseOnExec(outPipe)) {
    close(inPipe[0]);
    close(inPipe[1]);
    return base::Error::io("pipe");
  }
  closeOnExecAll();
  // A relay that exits early must not kill the test with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The duplicates at 0 and 1 do not carry close-on-exec, so they survive into the script while
  // the original pipe ends close.
  posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  std::vector<char*> argv;
  // These pointers refer to the strings in args, which must not change until the spawn has
  // returned.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The child's ends must be closed here: while this process held the write end of the output
  // pipe, the reader would never see end of file.
  close(inPipe[0]);
  close(outPipe[1]);
  if (rc != 0) {
    close(inPipe[1]);
    close(outPipe[0]);
    return base::Error::io(std::string("spawn relay: ") + std::strerror(rc));
  }

  // From here the object owns the process and both pipe ends, so the failing return below cleans
  // up through the destructor. The fields are set before the thread starts because it reads out_.
  std::unique_ptr<Relay> relay(new Relay);
  relay->pid_ = pid;
  relay->in_ = inPipe[1];
  relay->out_ = outPipe[0];
  relay->tls_ = options.tls;
  relay->reader_ = std::thread([r = relay.get()] { r->readEvents(); });
  auto ready = relay->next("ready", 30s);
  if (!ready) {
    return base::Error::io(
        "the relay did not start (is python3-websockets installed?)");
  }
  relay->port_ = int(number(*ready, "port"));
  relay->ca_ = text(*ready, "ca");
  return relay;
}

Relay::~Relay() {
  writeAll(in_, "quit\n");
  close(in_);
  bool ended;
  {
    std::unique_lock<std::mutex> lock(mu_);
    ended = changed_.wait_for(lock, 10s, [this] { return ended_; });
  }
  if (!ended) kill(pid_, SIGKILL);
  int status = 0;
  // The reader may still be using out_, so the descriptor is closed only after the thread is
  // joined.
  waitpid(pid_, &status, 0);
  reader_.join();
  close(out_);
}

std::string Relay::url(std::string_view host, std::string_view path) const {
  return std::string(tls_ ? "wss://" : "ws://") + std::string(host) + ":" +
         std::to_string(port_) + std::string(path);
}

base::Status Relay::command(const std::string& line,
                            std::chrono::milliseconds within) {
  // Held from the write until the ack, since acks are matched by kind alone and two callers could
  // otherwise take each other's answer.
  std::lock_guard<std::mutex> one(commandMu_);
  if (!writeAll(in_, line + "\n"))
    return base::Error::io("relay: cannot send \"" + line + "\"");
  auto ack = next("ack", within);
  if (!ack) return base::Error::io("relay: no answer to \"" + line + "\"");
  if (!member(*ack, "ok").is<bool>() || !member(*ack, "ok").as<bool>())
    return base::Error::io("relay: \"" + line + "\": " + text(*ack, "error"));
  return {};
}

std::optional<json::Value> Relay::next(std::string_view kind,
                                       std::chrono::milliseconds within) {
  // Fixed once, so wake-ups for other kinds of event do not lengthen the wait.
  auto deadline = std::chrono::steady_clock::now() + within;
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    for (auto it = events_.begin(); it != events_.end(); ++it) {
      if (text(*it, "event") == kind) {
        json::Value e = std::move(*it);
        events_.erase(it);
        return e;
      }
    }
    // Tested after the scan, so events queued before the output closed can still be taken.
    if (ended_) return std::nullopt;
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
      // One last look: the event may have come with the time-out.
      for (auto it = events_.begin(); it != events_.end(); ++it) {
        if (text(*it, "event") == kind) {
          json::Value e = std::move(*it);
          events_.erase(it);
          return e;
        }
      }
      return std::nullopt;
    }
  }
}

void Relay::readEvents() {
  std::string pending;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, size_t(n));
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos;
         start = nl + 1) {
      auto event =
          json::parse(std::string_view(pending).substr(start, nl - start));
      if (!event.ok()) continue;
      std::lock_guard<std::mutex> g(mu_);
      events_.push_back(std::move(event).value());
      changed_.notify_all();
    }
    // Keeps an unfinished line for the next read: after {"a":1} and its newline, start is 8, and
    // whatever follows stays in pending.
    pending.erase(0, start);
  }
  std::lock_guard<std::mutex> g(mu_);
  ended_ = true;
  changed_.notify_all();
}

// The reference points into the event or to kNull, so the event must outlive it. With duplicate
// keys the first one wins.
const json::Value& member(const json::Value& event, std::string_view key) {
  if (!event.is<json::Record>()) return kNull;
  for (const auto& [k, v] : event.as<json::Record>())
    if (k == key) return v;
  return kNull;
}

std::string text(const json::Value& event, std::string_view key) {
  const json::Value& v = member(event, key);
  return v.is<std::string>() ? v.as<std::string>() : std::string();
}

int64_t number(const json::Value& event, std::string_view key) {
  const json::Value& v = member(event, key);
  return v.is<int64_t>() ? v.as<int64_t>() : 0;
}

std::optional<std::string> header(const json::Value& handshake,
                                  std::string_view name) {
  const json::Value& headers = member(handshake, "headers");
  if (!headers.is<json::Array>()) return std::nullopt;
  for (const json::Value& pair : headers.as<json::Array>()) {
    if (!pair.is<json::Array>() || pair.as<json::Array>().size() != 2) continue;
    const auto& kv = pair.as<json::Array>();
    if (!kv[0].is<std::string>() || !kv[1].is<std::string>()) continue;
    const std::string& k = kv[0].as<std::string>();
    // Equal lengths are required first, so a name that is only a prefix of the header does not
    // match.
    if (k.size() == name.size() &&
        strncasecmp(k.data(), name.data(), name.size()) == 0)
      return kv[1].as<std::string>();
  }
  return std::nullopt;
}

}  // namespace testrelay
