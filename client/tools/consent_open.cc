#include "client/tools/consent_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "base/detached.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "client/tools/tools.h"
#include "platform/fs/beneath.h"

namespace tools {

using platform::folderOpenFlags;
using platform::leavesBase;
using platform::openFolderBeneath;

using base::UniqueFd;

namespace {

constexpr std::string_view kGuarded[] = {"desktop", "documents", "downloads"};

// One folder: the folder it is opened from, by identity, since descriptors
// differ between calls. And the path below it, lower-cased (base::lower) as
// macOS compares names.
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

base::Result<UniqueFd> openAskingConsent(const base::Context& ctx,
                                         const Tools& tools, int baseFd,
                                         std::string_view rel) {
  // Opens of its own live on in the threads that hold their state.
  if (!tools.consent) return ConsentOpens().open(ctx, baseFd, rel);
  return tools.consent->open(ctx, baseFd, rel);
}

base::Clock::duration guardedWaitInWalk(const Tools& tools) {
  return tools.consent ? tools.consent->waitInWalk() : kGuardedWaitInWalk;
}

// One open in progress; the map holds it until it returns, every waiting
// call until it lets go. What the open gave is closed with the last holder
// of the call, the opening thread included.
struct SharedOpen {
  std::string rel;  // as the call that started it spelled it; fixed
  std::shared_ptr<base::DetachedCall<UniqueFd>> call;  // set under State::mu
};

struct ConsentOpens::State {
  OpenFn open;  // fixed after construction
  std::mutex mu;
  std::condition_variable changed;  // a pending open returned
  std::map<FolderKey, std::shared_ptr<SharedOpen>> pending;  // guarded by mu
  std::atomic<size_t> waiting{0};  // calls waiting for a pending open

  // Takes `which` off the map, if it is still there, and wakes the calls that
  // wait for room. With mu held.
  void forget(const FolderKey& key, const SharedOpen* which) {
    if (auto it = pending.find(key);
        it != pending.end() && it->second.get() == which)
      pending.erase(it);
    changed.notify_all();
  }
};

namespace {

// Counts a call in `n` for as long as it waits, however the wait ends.
class Counted {
 public:
  explicit Counted(std::atomic<size_t>& n) : n_(n) { ++n_; }
  ~Counted() { --n_; }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;

 private:
  std::atomic<size_t>& n_;
};

}  // namespace

ConsentOpens::ConsentOpens(OpenFn open, base::Clock::duration waitInWalk)
    : state_(std::make_shared<State>()), waitInWalk_(waitInWalk) {
  state_->open = open ? std::move(open) : OpenFn(&openFolderBeneath);
}

ConsentOpens::~ConsentOpens() = default;

size_t ConsentOpens::pending() const {
  std::lock_guard<std::mutex> g(state_->mu);
  return state_->pending.size();
}

size_t ConsentOpens::waiting() const {
  return state_->waiting.load();
}

base::Result<UniqueFd> ConsentOpens::open(const base::Context& ctx, int baseFd,
                                          std::string_view rel) {
  const size_t slash = rel.find('/');
  if (slash == std::string_view::npos || leavesBase(rel))
    return openShared(ctx, baseFd, rel);
  base::Result<UniqueFd> first = openShared(ctx, baseFd, rel.substr(0, slash));
  if (!first.ok()) return first.error();
  return openShared(ctx, first.value().get(), rel.substr(slash + 1));
}

base::Result<UniqueFd> ConsentOpens::openShared(const base::Context& ctx,
                                                int baseFd,
                                                std::string_view rel) {
  struct stat baseSt;
  if (::fstat(baseFd, &baseSt) != 0) return base::osError(rel, errno);
  // Known by the folder, not by how a call spells it. The agent's `documents`
  // and the listing's `Documents` are one folder on macOS, with one question.
  // They must not hold two threads, nor fill the limit with spellings.
  const FolderKey key{baseSt.st_dev, baseSt.st_ino, base::lower(rel)};
  std::shared_ptr<State> s = state_;
  std::shared_ptr<SharedOpen> shared;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(s->mu);
      const bool room = base::waitWith(ctx, s->changed, lock, [&] {
        return s->pending.count(key) != 0 ||
               s->pending.size() < kMaxPendingConsentOpens;
      });
      if (!room) return *ctx.err();
      if (auto it = s->pending.find(key); it != s->pending.end()) {
        shared = it->second;
      } else {
        // The open may outlive this call: it works on a descriptor of its
        // own. Owned before make_shared, which may throw.
        UniqueFd own(::fcntl(baseFd, F_DUPFD_CLOEXEC, 0));
        if (!own) return base::osError(rel, errno);
        auto ownBase = std::make_shared<UniqueFd>(std::move(own));
        shared = std::make_shared<SharedOpen>();
        shared->rel = std::string(rel);
        s->pending.emplace(key, shared);
        // Whatever keeps the thread from starting, the folder must not stay
        // pending for the life of the process. Every later call would wait out
        // its time for an open that never returns. The call's end takes it off
        // the map. It knows the entry by its address alone, which stays on the
        // map until then.
        try {
          shared->call = base::DetachedCall<UniqueFd>::start(
              rel,
              [s, ownBase, rel = shared->rel] {
                return s->open(ownBase->get(), rel);
              },
              [s, key, which = shared.get()] {
                std::lock_guard<std::mutex> g(s->mu);
                s->forget(key, which);
              });
        } catch (...) {
          // Out of memory: the call fails as it would anywhere else.
          s->forget(key, shared.get());
          throw;
        }
        if (!shared->call) {
          // No thread to be had (a flood, a process limit): open here rather
          // than fail. That is no worse than without the guard.
          s->forget(key, shared.get());
          lock.unlock();
          return s->open(baseFd, rel);
        }
      }
    }
    bool done;
    {
      const Counted counted(s->waiting);
      done = shared->call->wait(ctx);
    }
    if (!done) return *ctx.err();
    if (shared->rel == rel) break;
    // Another spelling's open: the question has its answer now. This spelling
    // is opened as it is written. On a file system that tells case apart it may
    // be another folder.
    shared.reset();
  }
  const base::Result<UniqueFd>& opened = shared->call->result();
  if (!opened.ok()) return opened.error();
  // Every caller gets an open folder of its own: a duplicate would share
  // the read position with the other callers' listings. The shared one is
  // closed with its last holder.
  UniqueFd fd(::openat(opened.value().get(), ".", folderOpenFlags()));
  if (!fd) return base::osError(rel, errno);
  return fd;
}

}  // namespace tools
