#include "client/tools/consent_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>

#include "base/unique_fd.h"
#include "client/tools/beneath.h"

namespace tools {

using base::UniqueFd;

namespace {

// Shared by the waiting walk and the opening thread; the last one to let go
// frees it.
struct PendingOpen {
  std::mutex mu;
  std::condition_variable changed;
  bool done = false;       // guarded by mu
  bool abandoned = false;  // guarded by mu: nobody waits any more
  int fd = -1;
  int err = 0;
};

constexpr std::string_view kGuarded[] = {"desktop", "documents", "downloads"};

// One folder: the folder it is opened from, by identity (descriptors differ
// between calls), and the path below it, byte for byte.
struct FolderKey {
  dev_t dev;
  ino_t ino;
  std::string rel;
  friend bool operator<(const FolderKey& a, const FolderKey& b) {
    return std::tie(a.dev, a.ino, a.rel) < std::tie(b.dev, b.ino, b.rel);
  }
};

}  // namespace

bool mayAskConsent(std::string_view normRel) {
  std::string_view top = normRel.substr(0, normRel.find('/'));
  for (std::string_view g : kGuarded)
    if (top == g) return true;
  return false;
}

int openWithin(const base::Context& ctx, base::Clock::time_point deadline,
               std::function<int()> open) {
  auto pending = std::make_shared<PendingOpen>();
  auto task = std::make_shared<std::function<int()>>(std::move(open));
  std::thread opener;
  try {
    opener = std::thread([pending, task] {
      int fd = (*task)();
      int err = errno;
      std::lock_guard<std::mutex> g(pending->mu);
      if (pending->abandoned) {
        if (fd >= 0) ::close(fd);
        return;
      }
      pending->fd = fd;
      pending->err = err;
      pending->done = true;
      pending->changed.notify_all();
    });
  } catch (const std::system_error&) {
    // No thread to be had (a flood, a process limit): open here, which is
    // no worse than before the guard, rather than failing the call.
    return (*task)();
  }
  opener.detach();

  base::CancelSource wait(ctx, deadline - base::Clock::now());
  std::unique_lock<std::mutex> lock(pending->mu);
  if (base::waitWith(wait.context(), pending->changed, lock,
                     [&pending] { return pending->done; })) {
    errno = pending->err;
    return pending->fd;
  }
  pending->abandoned = true;
  errno = ETIMEDOUT;
  return -1;
}

// One open in progress; the map holds it until it returns, the opening
// thread and every waiting call until they let go. The descriptor is closed
// with the last of them.
struct SharedOpen {
  bool done = false;  // guarded by State::mu
  UniqueFd fd;        // set before done
  int err = 0;        // set before done
};

struct ConsentOpens::State {
  OpenFn open;  // fixed after construction
  std::mutex mu;
  std::condition_variable changed;  // a pending open returned
  std::map<FolderKey, std::shared_ptr<SharedOpen>> pending;  // guarded by mu
};

ConsentOpens::ConsentOpens(OpenFn open) : state_(std::make_shared<State>()) {
  state_->open = open ? std::move(open) : OpenFn(&openFolderBeneath);
}

ConsentOpens::~ConsentOpens() = default;

size_t ConsentOpens::pending() const {
  std::lock_guard<std::mutex> g(state_->mu);
  return state_->pending.size();
}

int ConsentOpens::open(const base::Context& ctx,
                       base::Clock::time_point deadline, int baseFd,
                       std::string_view rel) {
  const size_t slash = rel.find('/');
  if (slash == std::string_view::npos || leavesBase(rel))
    return openShared(ctx, deadline, baseFd, rel);
  UniqueFd first(openShared(ctx, deadline, baseFd, rel.substr(0, slash)));
  if (!first) return -1;
  return openShared(ctx, deadline, first.get(), rel.substr(slash + 1));
}

int ConsentOpens::openShared(const base::Context& ctx,
                             base::Clock::time_point deadline, int baseFd,
                             std::string_view rel) {
  struct stat baseSt;
  if (::fstat(baseFd, &baseSt) != 0) return -1;
  FolderKey key{baseSt.st_dev, baseSt.st_ino, std::string(rel)};
  std::shared_ptr<State> s = state_;
  base::CancelSource wait(ctx, deadline - base::Clock::now());
  std::unique_lock<std::mutex> lock(s->mu);
  std::shared_ptr<SharedOpen> shared;
  const bool room = base::waitWith(wait.context(), s->changed, lock, [&] {
    return s->pending.count(key) != 0 ||
           s->pending.size() < kMaxPendingConsentOpens;
  });
  if (!room) {
    errno = ETIMEDOUT;
    return -1;
  }
  if (auto it = s->pending.find(key); it != s->pending.end()) {
    shared = it->second;
  } else {
    // The open may outlive this call: it works on a descriptor of its own.
    auto ownBase =
        std::make_shared<UniqueFd>(::fcntl(baseFd, F_DUPFD_CLOEXEC, 0));
    if (!*ownBase) return -1;
    shared = std::make_shared<SharedOpen>();
    s->pending.emplace(key, shared);
    try {
      std::thread([s, key, shared, ownBase] {
        UniqueFd fd(s->open(ownBase->get(), key.rel));
        const int err = errno;
        std::lock_guard<std::mutex> g(s->mu);
        shared->fd = std::move(fd);
        shared->err = err;
        shared->done = true;
        s->pending.erase(key);
        s->changed.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      // No thread to be had (a flood, a process limit): open here, which
      // is no worse than without the guard, rather than failing the call.
      s->pending.erase(key);
      s->changed.notify_all();
      lock.unlock();
      return s->open(baseFd, rel);
    }
  }
  if (!base::waitWith(wait.context(), s->changed, lock,
                      [&shared] { return shared->done; })) {
    errno = ETIMEDOUT;
    return -1;
  }
  if (!shared->fd) {
    errno = shared->err;
    return -1;
  }
  // Every caller gets an open folder of its own: a duplicate would share
  // the read position with the other callers' listings. The shared one is
  // closed with its last holder.
  lock.unlock();
  return ::openat(shared->fd.get(), ".", folderOpenFlags());
}

}  // namespace tools
