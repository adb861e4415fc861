#include "client/tools/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/text.h"
#include "base/unique_fd.h"
#include "client/os/device.h"
#include "client/paths/policy.h"
#include "client/tools/consent_open.h"
#include "client/tools/walk_root.h"
#include "platform/fs/beneath.h"
#include "platform/fs/entry_status.h"
#include "platform/fs/listing.h"

namespace tools {

using platform::FdResult;
using platform::folderOpenFlags;
using platform::leavesBase;
using platform::Listing;
using platform::oneDevicePerMount;
using platform::openFolderBeneath;
using platform::openFolderOnSameMount;
using platform::readNames;

using base::UniqueFd;

namespace {

// The entries of the folder open at `fd` in ascending byte order of names.
bool readListing(int fd, Listing& out) {
  if (!readNames(fd, out)) return false;
  std::sort(out.items.begin(), out.items.end(),
            [&out](const Listing::Item& a, const Listing::Item& b) {
              if (a.key != b.key) return a.key < b.key;
              return out.name(a) < out.name(b);
            });
  return true;
}

}  // namespace

FileStatus statusOf(const platform::EntryStatus& st) {
  return FileStatus{st.size,      st.dev,   st.mtimeSec,
                    st.mtimeNsec, st.isDir, st.isLink};
}

FileStatus statusOf(const struct stat& st) {
  return statusOf(platform::entryStatusOf(st));
}

bool onHomeDisk(int64_t homeDev, uint64_t homeMount, const struct stat& st,
                int dirFd, const char* name) {
  if (homeDev == 0) return true;
  if (os::isOtherDevice(homeDev, static_cast<int64_t>(st.st_dev))) return false;
  return homeMount == 0 ||
         !os::isOtherMountId(homeMount, os::mountOf(dirFd, name));
}

namespace {

// Opens the folder at `rel` below the home folder, one folder at a time, none
// of them a link. Each is tested before it is opened, so an unanswered network
// share is never opened. Each is tested again once open: it may have been
// swapped in between. A guarded folder at the top is not looked at before it is
// opened with `open`. Looking at it may wait for the person's consent. It is
// tested once open. EXDEV, with `otherDisk` set, for a folder on another disk.
FdResult openWayTested(int homeFd, std::string_view rel,
                       const FolderOpener& open, int64_t homeDev,
                       uint64_t homeMount, bool& otherDisk) {
  const auto fail = [rel](int err) { return base::osError(rel, err); };
  if (leavesBase(rel)) return fail(EXDEV);
  UniqueFd at;
  std::string piece;
  while (!rel.empty()) {
    const size_t slash = rel.find('/');
    piece.assign(rel.substr(0, slash));
    rel.remove_prefix(slash == std::string_view::npos ? rel.size() : slash + 1);
    if (piece.empty() || piece == ".") continue;
    const int dirFd = at ? at.get() : homeFd;
    struct stat st;
    if (at || !mayAskConsent(base::lower(piece))) {
      if (::fstatat(dirFd, piece.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(errno);
      if (!S_ISDIR(st.st_mode))
        return fail(S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR);
      if (!onHomeDisk(homeDev, homeMount, st, dirFd, piece.c_str())) {
        otherDisk = true;
        return fail(EXDEV);
      }
    }
    UniqueFd next;
    if (at) {
      next = UniqueFd(::openat(dirFd, piece.c_str(), folderOpenFlags()));
      if (!next) return fail(errno);
    } else {
      FdResult top = open(homeFd, piece);
      if (!top.ok()) return top;
      next = std::move(top).value();
    }
    if (::fstat(next.get(), &st) != 0) return fail(errno);
    if (!onHomeDisk(homeDev, homeMount, st, next.get(), "")) {
      otherDisk = true;
      return fail(EXDEV);
    }
    at = std::move(next);
  }
  if (at) return at;
  return openFolderBeneath(homeFd, "");
}

// The folder an open gave; none when it failed.
UniqueFd fdOf(FdResult r) {
  return r.ok() ? std::move(r).value() : UniqueFd();
}

// Whether `rel` is one of `mountPoints`, or lies below one.
bool throughMountPoint(const os::MountPoints& mountPoints,
                       std::string_view rel) {
  for (size_t end = 0; end != std::string_view::npos;) {
    end = rel.find('/', end + 1);
    if (mountPoints.contains(rel.substr(0, end))) return true;
  }
  return false;
}

}  // namespace

RootLookup lookUpRoot(const Tools& tools, const std::string& rel,
                      const FolderOpener& open) {
  const int64_t homeDev = tools.homeDev;
  RootLookup r;
  r.home = UniqueFd(::open(tools.home.c_str(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
  if (!r.home) return r;
  if (homeDev != 0) r.homeMount = os::mountOf(r.home.get(), "");
  // Where folders are tested before they are opened, a mount point is known
  // from the system's list. It is skipped before its status is read.
  if (homeDev != 0 && (r.homeMount == 0 || tools.deviceFirstOpen) &&
      tools.mountPoints) {
    r.mountPoints = tools.mountPoints(tools.home);
    if (!r.mountPoints.empty() && throughMountPoint(r.mountPoints, rel)) {
      r.otherDisk = true;
      return r;
    }
  }
  if (rel.empty()) {
    r.examined = ::fstat(r.home.get(), &r.st) == 0;
    return r;
  }
  const size_t slash = rel.rfind('/');
  r.name = slash == std::string::npos ? rel : rel.substr(slash + 1);
  const std::string_view way =
      std::string_view(rel).substr(0, slash == std::string::npos ? 0 : slash);
  if (way.empty()) {
    r.parent = fdOf(openFolderBeneath(r.home.get(), ""));
  } else if (homeDev == 0) {
    r.parent = fdOf(open(r.home.get(), way));
  } else {
    r.parent = fdOf(openWayTested(r.home.get(), way, open, homeDev, r.homeMount,
                                  r.otherDisk));
  }
  r.examined = r.parent && !leavesBase(r.name) &&
               ::fstatat(r.parent.get(), r.name.c_str(), &r.st,
                         AT_SYMLINK_NOFOLLOW) == 0;
  if (r.examined &&
      !onHomeDisk(homeDev, r.homeMount, r.st, r.parent.get(), r.name.c_str()))
    r.otherDisk = true;
  return r;
}

Entry RootLookup::entry(std::string_view rootName,
                        std::string_view lowerName) const {
  Entry e;
  e.dirFd_ = dirFd();
  e.lookup_ = lookup();
  e.name_ = rootName;
  e.lowerName_ = lowerName;
  e.isDir_ = S_ISDIR(st.st_mode);
  e.isLink_ = S_ISLNK(st.st_mode);
  e.status_ = statusOf(st);
  return e;
}

UniqueFd RootLookup::openFolder(const FolderOpener& open) {
  if (!parent) return std::move(home);
  return fdOf(open(parent.get(), name));
}

const base::Result<FileStatus>& Entry::status() {
  if (!status_) {
    const bool test = diskTest_ != nullptr;
    const auto read = platform::entryStatus(dirFd_, lookup_, test);
    if (!read.ok()) {
      status_ = base::Error::io(std::string(name_) + ": " +
                                base::errnoText(base::errnoOf(read.error())));
      return *status_;
    }
    const platform::EntryStatus& st = read.value();
    if (test && !st.isDir && !st.isLink &&
        os::isOtherMountId(diskTest_->homeMount, st.mount)) {
      // A file mounted over a name in the home folder: its status is the
      // outside file's.
      otherDisk_ = true;
      status_ = base::Error::io(std::string(name_) + ": another disk");
    } else {
      status_ = statusOf(st);
    }
  }
  return *status_;
}

bool Entry::learnKind(unsigned char type) {
  switch (type) {
    case DT_DIR: isDir_ = true; return true;
    case DT_LNK: isLink_ = true; return true;
    case DT_UNKNOWN: {
      // Some file systems leave the kind out of the listing.
      const auto& st = status();
      if (!st.ok() && !otherDisk_) return false;
      if (st.ok()) {
        isDir_ = st.value().isDir;
        isLink_ = st.value().isLink;
      }
      return true;
    }
    default: return true;
  }
}

int walkThreads(int processors) {
  return std::clamp(processors, 1, kMaxWalkThreads);
}

bool walkOrderLess(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    // The end of a name comes before any byte that could continue it.
    if (a[i] == '/') return true;
    if (b[i] == '/') return false;
    return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

namespace {

// What the reader of a folder found out about one of its entries, before
// the visitor sees it.
enum class Kind : uint8_t {
  pass,       // nothing of it is visited: protected, a link, unknown kind
  otherDisk,  // a mount point, or a file mounted into the home
  file,
  folder,
};

constexpr uint32_t kNone = UINT32_MAX;

// A moment's pause in a wait that spins, which leaves the core to its
// other thread.
inline void cpuPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  __asm__ __volatile__("yield");
#endif
}

// Takes a lock held only for moments. It makes a few tries before it waits in
// the kernel. That wait costs the holder a wake when it lets go.
void lockSoon(std::unique_lock<std::mutex>& lock) {
  for (int i = 0; i < 64; ++i) {
    if (lock.try_lock()) return;
    cpuPause();
  }
  lock.lock();
}

struct Sorted {
  uint32_t lowerAt;  // its composed, lower-cased name in Contents::lower
  uint16_t lowerLen;
  Kind kind;
  // A folder: its node in Contents::children. A file: its status in
  // Contents::statuses, or kNone when not read ahead.
  uint32_t aux;
};

// What the test of a folder found when it was opened.
enum class Outcome : uint8_t { pass, otherDisk, visit };

// Keeps the first kMaxUnreadable paths in walk order, sorted.
void noteInOrder(std::vector<std::string>& list, std::string_view rel) {
  auto at = std::upper_bound(list.begin(), list.end(), rel,
                             [](std::string_view a, const std::string& b) {
                               return walkOrderLess(a, b);
                             });
  if (at == list.end() && list.size() >= kMaxUnreadable) return;
  list.insert(at, std::string(rel));
  if (list.size() > kMaxUnreadable) list.pop_back();
}

// A folder's place in walk order: the positions of its folders from the root in
// their listings. Two places compare item by item. Most places are shallow and
// need no memory of their own. Memory would make a walk's threads wait in the
// allocator.
class Place {
 public:
  Place() = default;
  Place(const Place& parent, uint32_t item) : size_(parent.size_ + 1) {
    uint32_t* to = inline_;
    if (size_ > kInline) {
      far_ = std::make_unique<uint32_t[]>(size_);
      to = far_.get();
    }
    std::copy(parent.data(), parent.data() + parent.size_, to);
    to[parent.size_] = item;
  }
  const uint32_t* data() const { return far_ ? far_.get() : inline_; }
  uint32_t size() const { return size_; }

 private:
  static constexpr uint32_t kInline = 7;
  uint32_t size_ = 0;
  uint32_t inline_[kInline] = {};
  std::unique_ptr<uint32_t[]> far_;
};

}  // namespace

class Walker {
 public:
  Walker(const base::Context& ctx, const Tools& tools,
         base::Clock::time_point deadline, const Visitor& visitor,
         const WalkPlan& plan, std::vector<Visitor>* each = nullptr)
      : ctx_(ctx),
        tools_(tools),
        deadline_(deadline),
        visitor_(visitor),
        plan_(plan),
        unordered_(each != nullptr) {
    if (each != nullptr) {
      workers_.resize(each->size());
      for (size_t i = 0; i < each->size(); ++i)
        workers_[i].visitor = &(*each)[i];
    }
  }
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;
  ~Walker() { stopHelpers(); }

  WalkResult run(std::string_view root);

 private:
  struct Node;
  using NodePtr = std::shared_ptr<Node>;
  // A listed folder, fixed once its node is read.
  struct Contents {
    std::string rel, normRel;    // home-relative, and that lower-cased
    bool prefixBelow = false;    // Policy::prefixBelow of normRel
    Listing list;                // in byte order of names
    std::string lower;           // the names lower-cased, one after another
    std::vector<Sorted> sorted;  // by list.items
    std::vector<FileStatus> statuses;     // read ahead (WalkPlan::fileStatus)
    std::vector<NodePtr> children;        // its folders, in walk order
    std::string scratchNorm, scratchRel;  // list()'s
  };
  // A folder below the root, read by whichever thread comes to it first.
  struct Node {
    enum class State : uint8_t { waiting, reading, done, taken, dropped };
    // The folder this one is opened from. Whoever reads this one keeps it
    // alive: the calling thread on its way, or the stack's entry.
    Node* parent = nullptr;
    uint32_t item = 0;  // its entry in the parent's listing
    int depth = 1;      // the root's folder is 1
    Place place;        // in walk order
    // A guarded folder: its open may wait for a question. Only the calling
    // thread opens it, within its share of the walk's time.
    bool mainOnly = false;
    // Claimed by a compare-and-swap from waiting. Set to done under mu_ once
    // read, with the children already on the stack. So the calling thread takes
    // a folder read ahead without the lock.
    std::atomic<State> state{State::waiting};
    bool ahead = false;         // read by a helper and counted in ahead_
    bool aheadFd = false;       // its descriptor is counted in fdsAhead_
    bool dropWhenRead = false;  // guarded by mu_
    // Set by read().
    Outcome outcome = Outcome::pass;
    int openErr = 0;  // when not opened
    UniqueFd fd;
    std::optional<base::Result<FileStatus>> status;  // when already read
    std::unique_ptr<Contents> contents;              // when opened and listed

    ~Node() {
      constexpr size_t kMaxPooled = 64;
      if (contents && contentsPool_ != nullptr &&
          contentsPool_->size() < kMaxPooled && emptyForReuse(*contents))
        contentsPool_->push_back(std::move(contents));
    }

    // As new, for another folder.
    void reset() {
      parent = nullptr;
      item = 0;
      depth = 1;
      place = Place();
      mainOnly = false;
      state.store(State::waiting, std::memory_order_relaxed);
      ahead = aheadFd = dropWhenRead = false;
      outcome = Outcome::pass;
      openErr = 0;
      fd = UniqueFd();
      status.reset();
      contents.reset();
    }
  };
  struct Mark {
    size_t abs, rel, norm;
  };

  // Tested before every report. False once the time is up or the context ended:
  // that ends the whole walk.
  bool inTime() {
    if (ctx_.done() || base::Clock::now() > deadline_) {
      result_.stopped = true;
      return false;
    }
    return true;
  }
  // The folder whose paths are in the buffers could not be read.
  void noteUnreadable() {
    if (result_.unreadable.size() < kMaxUnreadable)
      result_.unreadable.push_back(rel_);
  }
  // The entry whose paths are in the buffers lies on another disk.
  void noteOtherDisk() {
    if (result_.otherDisks.size() < kMaxUnreadable)
      result_.otherDisks.push_back(rel_);
  }
  Mark push(std::string_view name, std::string_view lower);
  void pop(const Mark& m) {
    abs_.resize(m.abs);
    rel_.resize(m.rel);
    normRel_.resize(m.norm);
  }

  // The root is examined by its path; everything below it relative to its
  // folder.
  void walkRoot(std::string_view root);

  // The calling thread's part: visits the entries of a read folder in
  // order; false when the walk ends.
  bool walkFolder(Node& n);
  Visit visitEntry(Node& n, size_t i);
  Visit visitFolder(Node& n, const Listing::Item& item, const NodePtr& c);
  // Waits for `c` to be read, or reads it here when nobody has begun.
  void take(const NodePtr& c);
  void readHere(const NodePtr& c);
  // Keeps the listing of a folder walked to its end for another folder.
  void recycle(std::unique_ptr<Contents> c);
  // Empties a listing for another folder, keeping its buffers; false for
  // one too large to keep.
  static bool emptyForReuse(Contents& c);
  // The walk in no order: the listings of the folders whose last holder
  // was this thread, for the next folders it reads. The last holder is
  // whoever read the folder's last child.
  static thread_local std::vector<std::unique_ptr<Contents>>* contentsPool_;

  // The part any thread runs. It opens and tests the folder of `n`, lists it
  // and sorts out its entries.
  void read(const NodePtr& n, std::unique_ptr<Contents> spare = nullptr);
  Outcome openChild(Node& n, Entry& e);
  void list(const NodePtr& n, Contents& c);
  // Leaves out of a large listing what nothing visits, or, with
  // `foldersOnly`, all but its folders.
  void compact(Contents& c, bool foldersOnly = false);

  // The helpers' part.
  void startHelpers(int n);
  void stopHelpers();
  void help();
  // Threads to wake once the lock is let go. A wake under the lock keeps the
  // lock for a system call. The woken thread then waits for it again.
  struct Wakes {
    size_t helpers = 0;
    bool caller = false;  // the calling thread waits for a folder
  };
  void wake(Wakes& w);
  // Takes the first folder on the stack and reads it ahead when nobody has
  // begun it. The lock is let go meanwhile, and `wakes` left from before are
  // given then. `taker` as for pushChildrenLocked.
  void readAheadLocked(std::unique_lock<std::mutex>& lock, size_t taker,
                       Wakes& wakes);

  // The walk in no order (walkEachThread). Every thread takes a folder and
  // reads it. It visits the folder and its entries with a visitor of its own.
  // It puts the folders found on the stack for any thread.
  struct Worker {
    const Visitor* visitor = nullptr;
    std::string abs, rel, normRel;                    // of the entry in hand
    std::vector<std::string> unreadable, otherDisks;  // first in walk order
  };
  bool allInTime();
  void work(Worker& w);
  void visitRead(Worker& w, const NodePtr& n);
  // false when the walk ends.
  bool visitEntries(Worker& w, const NodePtr& n);
  // Puts the folders of `n` on the stack. Gives the number of waiting helpers
  // to wake for them, less `taker` (a helper that takes the first itself). With
  // `keepFirst` the first stays off the stack, for the calling thread.
  size_t pushChildrenLocked(const NodePtr& n, size_t taker = 0,
                            bool keepFirst = false);
  void dropLocked(Node& n);
  // openFolderBeneath on a thread of its own, waited for within the walk's time
  // and at most `limit`. It is for the folders whose first listing may wait for
  // the person's consent. macOS asks before a program reads Desktop, Documents
  // or Downloads. The open waits for the answer.
  FdResult openAskingConsent(int baseFd, std::string_view rel,
                             base::Clock::duration limit) {
    const base::CancelSource wait(
        ctx_, std::min(limit, deadline_ - base::Clock::now()));
    return tools::openAskingConsent(wait.context(), tools_, baseFd, rel);
  }

  const base::Context& ctx_;
  const Tools& tools_;
  // Beside ctx_, not a context derived from it. So a walk needs no entry with
  // the deadline thread. It also runs where no thread can be had.
  const base::Clock::time_point deadline_;
  const Visitor& visitor_;
  const WalkPlan plan_;
  const bool unordered_;
  std::vector<Worker> workers_;    // unordered: [0] is the calling thread's
  int busy_ = 0;                   // guarded by mu_: unordered, folders in hand
  std::atomic<bool> over_{false};  // unordered: the walk ends
  std::atomic<bool> stopAll_{false};  // unordered: as WalkResult::stopped
  // The mount of the home folder (os::mountOf). 0 when unknown or the tests are
  // off. Also 0 when the walk goes as on macOS (Tools::deviceFirstOpen).
  uint64_t homeMount_ = 0;
  // Whether folders are opened with openFolderOnSameMount. They are where the
  // system tells mounts apart, with the tests on. The root must be in the home
  // folder's mount.
  std::atomic<bool> sameMountOpens_{false};
  // Whether a folder opened on its parent's mount is known to be on the home
  // folder's device. It is when the root is, and the file system tells.
  std::atomic<bool> mountShowsDevice_{false};
  // The mount points below the home folder (RootLookup::mountPoints), where
  // folders are tested before they are opened. Usually none.
  os::MountPoints mountPoints_;
  // The files' test; none when mounts can't be told apart or the tests are
  // off.
  DiskTest diskTest_;
  const DiskTest* fileTest_ = nullptr;
  // The current entry's absolute path, home-relative path and the latter
  // lower-cased. They are grown and cut back as the walk descends.
  std::string abs_, rel_, normRel_;
  WalkResult result_;

  // The helpers, and the folders they may read: found, not begun, last in
  // walk order at the bottom. Fixed-size fields above are set before the
  // helpers start.
  std::vector<std::thread> helpers_;
  std::mutex mu_;
  std::condition_variable work_;   // helpers wait here for a folder
  std::condition_variable taken_;  // the calling thread waits for `awaited_`
  const Node* awaited_ = nullptr;  // guarded by mu_
  size_t idle_ = 0;                // guarded by mu_: helpers waiting
  // A folder not yet begun, with the folder it is opened from. Its place is at
  // hand: the heap compares it under the lock.
  struct Pending {
    Pending() = default;
    Pending(NodePtr n, NodePtr p)
        : node(std::move(n)),
          parent(std::move(p)),
          order(node->place.data()),
          depth(node->place.size()) {}
    NodePtr node;
    NodePtr parent;
    const uint32_t* order = nullptr;
    uint32_t depth = 0;
  };
  // A heap whose top is the first in walk order.
  struct LaterFirst {
    bool operator()(const Pending& a, const Pending& b) const {
      return std::lexicographical_compare(b.order, b.order + b.depth, a.order,
                                          a.order + a.depth);
    }
  };
  std::vector<Pending> stack_;  // guarded by mu_
  // Listings done with, emptied, for the next folders read. Memory freed on one
  // thread and taken on another waits for the allocator's locks.
  std::vector<std::unique_ptr<Contents>> spares_;    // guarded by mu_
  std::vector<std::unique_ptr<Contents>> finished_;  // the calling thread's
  // Folders' nodes done with, likewise. A node is made on a helper and let go
  // on the calling thread. spareNodes_ is guarded by mu_. The calling thread's
  // visited nodes wait in visitedNodes_. They stay there until it sees, under
  // mu_, that nobody else holds them. A helper lets go of its last under mu_.
  // Those then serve as its own pool, finishedNodes_.
  std::vector<NodePtr> spareNodes_;
  std::vector<NodePtr> visitedNodes_, finishedNodes_, unheldNodes_;
  // The nodes the thread that lists a folder takes its folders' from.
  static thread_local std::vector<NodePtr>* nodePool_;
  NodePtr newNode() {
    if (nodePool_ == nullptr || nodePool_->empty())
      return std::make_shared<Node>();
    NodePtr n = std::move(nodePool_->back());
    nodePool_->pop_back();
    return n;
  }
  // Keeps the calling thread's visited nodes that nobody else holds. Hands
  // spare ones to the helpers, in batches.
  void sortOutVisitedNodes() {
    constexpr size_t kBatch = 64;
    if (visitedNodes_.size() < kBatch) return;
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (NodePtr& n : visitedNodes_)
        if (n.use_count() == 1) unheldNodes_.push_back(std::move(n));
      const size_t room = 2 * kBatch * helpers_.size();
      while (finishedNodes_.size() > kBatch && spareNodes_.size() < room) {
        spareNodes_.push_back(std::move(finishedNodes_.back()));
        finishedNodes_.pop_back();
      }
    }
    visitedNodes_.clear();
    for (NodePtr& n : unheldNodes_) {
      n->reset();
      if (finishedNodes_.size() < 2 * kBatch)
        finishedNodes_.push_back(std::move(n));
    }
    unheldNodes_.clear();
  }
  // Gives a helper's pool more nodes; under mu_.
  void refillPoolLocked() {
    constexpr size_t kLow = 8, kTake = 32;
    if (nodePool_ == nullptr || nodePool_->size() >= kLow) return;
    for (size_t i = 0; i < kTake && !spareNodes_.empty(); ++i) {
      nodePool_->push_back(std::move(spareNodes_.back()));
      spareNodes_.pop_back();
    }
  }
  std::atomic<int> ahead_{0};  // read by helpers and not yet taken
  int window_ = 0;             // the most ahead_ may reach
  // Descriptors of folders read ahead, those being read included. A folder is
  // begun ahead only below kMaxDescriptorsAhead.
  std::atomic<int> fdsAhead_{0};
  // Whether a folder may be begun ahead now.
  bool roomAhead() const {
    return ahead_.load() < window_ && fdsAhead_.load() < kMaxDescriptorsAhead;
  }
  // Gives back the descriptor `n` counts in fdsAhead_. Helpers that found
  // no room are woken together once half of it is free.
  void releaseAheadFd(Node& n, bool locked) {
    if (!n.aheadFd) return;
    n.aheadFd = false;
    if (fdsAhead_.fetch_sub(1) - 1 != kMaxDescriptorsAhead / 2) return;
    if (locked) {
      work_.notify_all();
    } else {
      std::lock_guard<std::mutex> lock(mu_);
      work_.notify_all();
    }
  }
  bool end_ = false;  // guarded by mu_
};

thread_local std::vector<Walker::NodePtr>* Walker::nodePool_ = nullptr;
thread_local std::vector<std::unique_ptr<Walker::Contents>>*
    Walker::contentsPool_ = nullptr;

Walker::Mark Walker::push(std::string_view name, std::string_view lower) {
  Mark m{abs_.size(), rel_.size(), normRel_.size()};
  if (abs_.empty() || abs_.back() != '/') abs_ += '/';
  abs_ += name;
  if (!rel_.empty()) {
    rel_ += '/';
    normRel_ += '/';
  }
  rel_ += name;
  normRel_ += lower;
  return m;
}

WalkResult Walker::run(std::string_view root) {
  std::vector<NodePtr>* const outer = nodePool_;
  nodePool_ = unordered_ ? nullptr : &finishedNodes_;
  walkRoot(root);
  stopHelpers();
  nodePool_ = outer;
  return std::move(result_);
}

void Walker::walkRoot(std::string_view root) {
  if (!inTime()) return;
  paths::Relative where = paths::rel(tools_.home, root);
  if (!where.inside) return;
  abs_ = root;
  rel_ = where.path;
  normRel_ = base::lower(rel_);

  const bool consent = mayAskConsent(normRel_);
  const FolderOpener open = [this, consent](int base, std::string_view rel) {
    return consent
               ? openAskingConsent(base, rel, deadline_ - base::Clock::now())
               : openFolderBeneath(base, rel);
  };
  RootLookup found = lookUpRoot(tools_, rel_, open);
  if (found.otherDisk) {
    if (!tools_.policy.denied(rel_)) noteOtherDisk();
    return;
  }
  if (!found.examined) {
    // Time may run out while the root is looked up, as when nobody answers a
    // consent question. The root is listed all the same: nothing of it was
    // read.
    inTime();
    noteUnreadable();
    return;
  }
  const std::string_view shownName = root.substr(root.rfind('/') + 1);
  const std::string lowerName = base::lower(shownName);
  Entry e = found.entry(shownName, lowerName);
  if (tools_.policy.denied(rel_) || e.isLink_) return;
  if (visitor_(abs_, rel_, e) != Visit::goOn || !e.isDir_) return;

  // The tests of devices and mounts go together: no device number, no
  // test.
  homeMount_ = tools_.deviceFirstOpen ? 0 : found.homeMount;
  mountPoints_ = std::move(found.mountPoints);
  if (homeMount_ != 0) {
    diskTest_ = DiskTest{homeMount_};
    fileTest_ = &diskTest_;
  }
  UniqueFd fd = found.openFolder(open);
  if (!fd) {
    inTime();
    noteUnreadable();
    return;
  }
  // Tested again once open: it may have been swapped since it was looked
  // at.
  struct stat st;
  if (!rel_.empty() &&
      (::fstat(fd.get(), &st) != 0 ||
       !onHomeDisk(tools_.homeDev, homeMount_, st, fd.get(), ""))) {
    noteOtherDisk();
    return;
  }
  found.parent = UniqueFd();
  // Where the system tells mounts apart, the root is in the home folder's mount
  // (tested above). Where it can't (macOS), each folder's device is tested
  // before it is opened instead.
  sameMountOpens_ = homeMount_ != 0;
  mountShowsDevice_ = sameMountOpens_ && oneDevicePerMount(fd.get()) &&
                      ::fstat(fd.get(), &st) == 0 &&
                      static_cast<int64_t>(st.st_dev) == tools_.homeDev;

  auto top = std::make_shared<Node>();
  top->state.store(Node::State::taken);
  top->fd = std::move(fd);
  top->contents = std::make_unique<Contents>();
  top->contents->rel = rel_;
  top->contents->normRel = normRel_;
  top->contents->prefixBelow = tools_.policy.prefixBelow(normRel_);
  if (unordered_) busy_ = 1;  // the root, in the calling thread's hand
  startHelpers(unordered_ ? static_cast<int>(workers_.size()) - 1
                          : plan_.threads - 1);
  if (readListing(top->fd.get(), top->contents->list))
    list(top, *top->contents);
  else
    top->contents.reset();
  if (unordered_) {
    Worker& w = workers_[0];
    w.abs = abs_;
    w.rel = rel_;
    w.normRel = normRel_;
    if (!top->contents) {
      if (allInTime()) noteInOrder(w.unreadable, w.rel);
    } else {
      visitEntries(w, top);
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      --busy_;
      work_.notify_all();
    }
    work(w);
    stopHelpers();
    for (Worker& each : workers_) {
      for (const std::string& rel : each.unreadable)
        noteInOrder(result_.unreadable, rel);
      for (const std::string& rel : each.otherDisks)
        noteInOrder(result_.otherDisks, rel);
    }
    if (stopAll_.load()) result_.stopped = true;
    return;
  }
  if (!helpers_.empty()) {
    Wakes wakes;
    {
      std::lock_guard<std::mutex> lock(mu_);
      wakes.helpers = pushChildrenLocked(top);
    }
    wake(wakes);
  }
  walkFolder(*top);
}

bool Walker::allInTime() {
  if (over_.load(std::memory_order_relaxed)) return false;
  if (ctx_.done() || base::Clock::now() > deadline_) {
    stopAll_.store(true);
    over_.store(true);
    return false;
  }
  return true;
}

void Walker::work(Worker& w) {
  std::vector<std::unique_ptr<Contents>> pool;
  contentsPool_ = &pool;
  struct PoolGone {
    ~PoolGone() { contentsPool_ = nullptr; }
  } poolGone;
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    ++idle_;
    work_.wait(lock, [this] {
      return end_ || over_.load() || !stack_.empty() || busy_ == 0;
    });
    --idle_;
    if (end_ || over_.load() || stack_.empty()) {
      work_.notify_all();
      return;
    }
    // In no order: the last found first. That keeps the stack as small as a
    // depth-first walk's, and costs nothing under the lock.
    Pending p = std::move(stack_.back());
    stack_.pop_back();
    const NodePtr& n = p.node;
    ++busy_;
    std::unique_ptr<Contents> spare;
    if (!pool.empty()) {
      spare = std::move(pool.back());
      pool.pop_back();
    } else if (!spares_.empty()) {
      spare = std::move(spares_.back());
      spares_.pop_back();
    }
    lock.unlock();
    read(n, std::move(spare));
    visitRead(w, n);
    // Let go before the lock: the last holder of a folder closes it.
    p = Pending{};
    lock.lock();
    if (--busy_ == 0 && stack_.empty()) work_.notify_all();
  }
}

// As visitFolder and walkFolder do in walk order.
void Walker::visitRead(Worker& w, const NodePtr& n) {
  if (!allInTime()) return;
  const Contents& pc = *n->parent->contents;
  const Listing::Item& item = pc.list.items[n->item];
  const Sorted& s = pc.sorted[n->item];
  const std::string_view name = pc.list.name(item);
  const std::string_view lower =
      std::string_view(pc.lower).substr(s.lowerAt, s.lowerLen);
  w.rel = pc.rel;
  w.normRel = pc.normRel;
  if (!w.rel.empty()) {
    w.rel += '/';
    w.normRel += '/';
  }
  w.rel += name;
  w.normRel += lower;
  w.abs = tools_.home;
  if (w.abs.empty() || w.abs.back() != '/') w.abs += '/';
  w.abs += w.rel;
  if (n->outcome == Outcome::pass) return;
  if (n->outcome == Outcome::otherDisk) {
    noteInOrder(w.otherDisks, w.rel);
    return;
  }
  Entry e;
  e.dirFd_ = n->parent->fd.get();
  e.lookup_ = pc.list.cName(item);
  e.name_ = name;
  e.lowerName_ = lower;
  e.isDir_ = true;
  e.status_ = n->status;
  const Visit v = (*w.visitor)(w.abs, w.rel, e);
  if (v == Visit::stop) over_.store(true);
  if (v != Visit::goOn) return;
  if (!n->contents) {
    if (!allInTime()) return;
    noteInOrder(w.unreadable, w.rel);
    if (!n->fd && n->openErr == ETIMEDOUT) stopAll_.store(true);
    return;
  }
  visitEntries(w, n);
}

bool Walker::visitEntries(Worker& w, const NodePtr& n) {
  Contents& c = *n->contents;
  const size_t absLen = w.abs.size(), relLen = w.rel.size(),
               normLen = w.normRel.size();
  size_t i = 0;
  for (; i < c.list.items.size(); ++i) {
    if (!allInTime()) return false;
    const Sorted& s = c.sorted[i];
    if (s.kind == Kind::pass || s.kind == Kind::folder) continue;
    const Listing::Item& item = c.list.items[i];
    const std::string_view name = c.list.name(item);
    if (w.abs.empty() || w.abs.back() != '/') w.abs += '/';
    w.abs += name;
    if (relLen != 0) w.rel += '/';
    w.rel += name;
    Visit v = Visit::goOn;
    if (s.kind == Kind::otherDisk) {
      noteInOrder(w.otherDisks, w.rel);
    } else {
      Entry e;
      e.dirFd_ = n->fd.get();
      e.lookup_ = c.list.cName(item);
      e.name_ = name;
      e.lowerName_ = std::string_view(c.lower).substr(s.lowerAt, s.lowerLen);
      e.diskTest_ = fileTest_;
      if (s.aux != kNone) e.status_ = c.statuses[s.aux];
      v = (*w.visitor)(w.abs, w.rel, e);
      if (e.otherDisk_) noteInOrder(w.otherDisks, w.rel);
    }
    w.abs.resize(absLen);
    w.rel.resize(relLen);
    w.normRel.resize(normLen);
    if (v == Visit::stop) {
      over_.store(true);
      return false;
    }
    if (v == Visit::skip) break;
  }
  // The folders before a skip, for any thread. This one takes the first itself.
  // Waiting threads are woken for the others once the lock is free.
  size_t wake = 0;
  size_t pushed = 0;
  while (pushed < c.children.size() && c.children[pushed]->item < i) ++pushed;
  // Its folders wait on the stack with it: its files are done with.
  if (pushed > 0) compact(c, true);
  if (pushed > 0) {
    std::lock_guard<std::mutex> lock(mu_);
    for (size_t k = pushed; k-- > 0;)
      stack_.push_back(Pending{std::move(c.children[k]), n});
    wake = pushed > 0 ? std::min(pushed - 1, idle_) : 0;
  }
  for (size_t k = 0; k < wake; ++k) work_.notify_one();
  return true;
}

bool Walker::walkFolder(Node& n) {
  Contents* c = n.contents.get();
  if (c == nullptr) {
    if (!inTime()) return false;
    noteUnreadable();
    return true;
  }
  bool goOn = true;
  for (size_t i = 0; i < c->list.items.size(); ++i) {
    if (!inTime()) return false;
    const Visit v = visitEntry(n, i);
    if (v == Visit::stop) return false;
    if (v == Visit::skip) {
      goOn = false;
      break;
    }
  }
  if (goOn) {
    // Every folder in it was taken, so no helper reads from it any more. Its
    // descriptor and listing go now, not when the last reference to it does.
    n.fd = UniqueFd();
    recycle(std::move(n.contents));
  } else if (!helpers_.empty()) {
    // After a skip, the folders not visited are not read.
    std::lock_guard<std::mutex> lock(mu_);
    for (NodePtr& child : c->children)
      if (child) dropLocked(*child);
    work_.notify_all();
  }
  return true;
}

Visit Walker::visitEntry(Node& n, size_t i) {
  Contents& c = *n.contents;
  const Listing::Item& item = c.list.items[i];
  const Sorted& s = c.sorted[i];
  if (s.kind == Kind::pass) return Visit::goOn;
  const std::string_view name = c.list.name(item);
  const Mark mark =
      push(name, std::string_view(c.lower).substr(s.lowerAt, s.lowerLen));
  Visit v = Visit::goOn;
  switch (s.kind) {
    case Kind::pass: break;
    case Kind::otherDisk: noteOtherDisk(); break;
    case Kind::file: {
      Entry e;
      e.dirFd_ = n.fd.get();
      e.lookup_ = c.list.cName(item);
      e.name_ = name;
      e.lowerName_ = std::string_view(c.lower).substr(s.lowerAt, s.lowerLen);
      e.diskTest_ = fileTest_;
      if (s.aux != kNone) e.status_ = c.statuses[s.aux];
      v = visitor_(abs_, rel_, e);
      if (e.otherDisk_) noteOtherDisk();
      break;
    }
    case Kind::folder: {
      NodePtr child = std::move(c.children[s.aux]);
      v = visitFolder(n, item, child);
      // Done with: it may serve another folder.
      if (!helpers_.empty() && !child->contents) {
        visitedNodes_.push_back(std::move(child));
        sortOutVisitedNodes();
      }
      break;
    }
  }
  pop(mark);
  return v;
}

bool Walker::emptyForReuse(Contents& c) {
  // Kept: listings of a usual folder (a few hundred names). A larger one is
  // freed.
  constexpr size_t kMaxKeptNames = 4 << 10;
  if (c.list.names.capacity() > kMaxKeptNames) return false;
  c.rel.clear();
  c.normRel.clear();
  c.list.names.clear();
  c.list.items.clear();
  c.lower.clear();
  c.sorted.clear();
  c.statuses.clear();
  c.children.clear();
  return true;
}

void Walker::recycle(std::unique_ptr<Contents> c) {
  // As many as the window may need.
  if (!emptyForReuse(*c)) return;
  finished_.push_back(std::move(c));
  // Handed to the helpers in batches, each for one taking of the lock.
  constexpr size_t kBatch = 32;
  if (helpers_.empty() || finished_.size() < 2 * kBatch) return;
  std::lock_guard<std::mutex> lock(mu_);
  const size_t room =
      static_cast<size_t>(window_) + helpers_.size() - spares_.size();
  for (size_t i = 0; i < kBatch && i < room; ++i) {
    spares_.push_back(std::move(finished_.back()));
    finished_.pop_back();
  }
  finished_.resize(std::min(finished_.size(), kBatch));
}

void Walker::take(const NodePtr& c) {
  using State = Node::State;
  State st = c->state.load(std::memory_order_acquire);
  // Nobody has begun it: read here.
  if (st == State::waiting &&
      c->state.compare_exchange_strong(st, State::taken,
                                       std::memory_order_acq_rel)) {
    readHere(c);
    return;
  }
  if (st == State::reading) {
    // Meanwhile this thread reads ahead too: the first folder nobody has begun.
    // A wait that spins or yields instead cost as much as the reads it waited
    // for. On two cores it also kept the threads in step, one waiting for the
    // other.
    std::unique_lock<std::mutex> lock(mu_);
    Wakes wakes;
    while (c->state.load(std::memory_order_acquire) == State::reading &&
           !stack_.empty() && roomAhead())
      readAheadLocked(lock, 0, wakes);
    if (wakes.helpers > 0) {
      lock.unlock();
      wake(wakes);
      lock.lock();
    }
    awaited_ = c.get();
    taken_.wait(lock, [&c] {
      return c->state.load(std::memory_order_acquire) != State::reading;
    });
    awaited_ = nullptr;
  }
  c->state.store(State::taken, std::memory_order_relaxed);
  // Its descriptor is now among the calling thread's open folders.
  releaseAheadFd(*c, false);
  if (c->ahead) {
    c->ahead = false;
    // Helpers that found the window full are woken together once half of it is
    // free. Not one at a time: each wake costs this thread.
    if (ahead_.fetch_sub(1) - 1 == window_ / 2) {
      std::lock_guard<std::mutex> lock(mu_);
      work_.notify_all();
    }
  }
  // A helper ran out of descriptors while the calling thread's were in use.
  // Read again here, as one thread would have.
  if (c->outcome == Outcome::visit && !c->fd && !c->contents &&
      (c->openErr == EMFILE || c->openErr == ENFILE))
    readHere(c);
}

void Walker::readHere(const NodePtr& c) {
  std::unique_ptr<Contents> spare;
  if (!finished_.empty()) {
    spare = std::move(finished_.back());
    finished_.pop_back();
  }
  read(c, std::move(spare));
  if (helpers_.empty() || !c->contents || c->contents->children.empty()) return;
  Wakes wakes;
  {
    // Its first folder is this thread's next: left to a helper, this thread
    // would only wait for it.
    std::lock_guard<std::mutex> lock(mu_);
    wakes.helpers = pushChildrenLocked(c, 0, true);
  }
  wake(wakes);
}

Visit Walker::visitFolder(Node& n, const Listing::Item& item,
                          const NodePtr& c) {
  take(c);
  if (c->outcome == Outcome::pass) return Visit::goOn;
  if (c->outcome == Outcome::otherDisk) {
    noteOtherDisk();
    return Visit::goOn;
  }
  Contents& pc = *n.contents;
  Entry e;
  e.dirFd_ = n.fd.get();
  e.lookup_ = pc.list.cName(item);
  e.name_ = pc.list.name(item);
  const Sorted& s = pc.sorted[c->item];
  e.lowerName_ = std::string_view(pc.lower).substr(s.lowerAt, s.lowerLen);
  e.isDir_ = true;
  e.status_ = c->status;
  const Visit v = visitor_(abs_, rel_, e);
  if (v == Visit::stop) return Visit::stop;
  if (v == Visit::skip) {
    if (!helpers_.empty()) {
      std::lock_guard<std::mutex> lock(mu_);
      if (c->contents)
        for (NodePtr& child : c->contents->children)
          if (child) dropLocked(*child);
      work_.notify_all();
    }
    return Visit::goOn;
  }
  if (!c->fd && !c->contents) {
    if (!inTime()) return Visit::stop;
    noteUnreadable();
    // A guarded folder still waiting for its answer. What it holds is not
    // counted, so the walk is not complete.
    if (c->openErr == ETIMEDOUT) result_.stopped = true;
    return Visit::goOn;
  }
  return walkFolder(*c) ? Visit::goOn : Visit::stop;
}

void Walker::read(const NodePtr& n, std::unique_ptr<Contents> spare) {
  const Contents& pc = *n->parent->contents;
  const Listing::Item& item = pc.list.items[n->item];
  const Sorted& s = pc.sorted[n->item];
  Entry e;
  e.dirFd_ = n->parent->fd.get();
  e.lookup_ = pc.list.cName(item);
  e.name_ = pc.list.name(item);
  e.lowerName_ = std::string_view(pc.lower).substr(s.lowerAt, s.lowerLen);
  e.isDir_ = true;
  n->fd = UniqueFd();
  n->contents.reset();
  n->outcome = openChild(*n, e);
  n->status = std::move(e.status_);
  if (n->outcome != Outcome::visit || !n->fd) return;
  std::unique_ptr<Contents> c =
      spare ? std::move(spare) : std::make_unique<Contents>();
  c->rel = pc.rel;
  c->normRel = pc.normRel;
  if (!c->rel.empty()) {
    c->rel += '/';
    c->normRel += '/';
  }
  c->rel += e.name_;
  c->normRel += e.lowerName_;
  c->prefixBelow = pc.prefixBelow && tools_.policy.prefixBelow(c->normRel);
  if (readListing(n->fd.get(), c->list)) {
    list(n, *c);
    // A folder whose entries need nothing more of it gives its descriptor back
    // at once. It has no folder to open below it, and no file whose status is
    // still to be read. Most folders read ahead are such.
    const bool needed =
        !c->children.empty() ||
        std::any_of(c->sorted.begin(), c->sorted.end(),
                    [](const Sorted& entry) {
                      return entry.kind == Kind::file && entry.aux == kNone;
                    });
    if (!needed) n->fd = UniqueFd();
    n->contents = std::move(c);
  }
}

// As the walk has always opened a folder. Where the open can't refuse another
// mount, the device and mount tests come before it. They come after it too.
Outcome Walker::openChild(Node& n, Entry& e) {
  const int dirFd = e.dirFd_;
  UniqueFd child;
  int openErr = EMFILE;
  // Reached from a folder in the home folder's mount without crossing into
  // another.
  bool onHomeMount = false;
  // Keeps what an open gave: the folder, or the error of the last try.
  const auto take = [&child, &openErr](FdResult r) {
    if (r.ok()) {
      child = std::move(r).value();
    } else {
      openErr = base::errnoOf(r.error());
    }
  };
  if (n.depth <= kMaxOpenFolders) {
    if (n.mainOnly) {
      // A short share of the walk's time. A question nobody answers must not
      // keep the walk from the rest of the home folder.
      take(openAskingConsent(dirFd, e.name_, guardedWaitInWalk(tools_)));
    } else {
      if (sameMountOpens_.load(std::memory_order_relaxed)) {
        take(openFolderOnSameMount(dirFd, e.lookup_));
        // A mount point: another disk, or another view of this one (a bind
        // mount), skipped alike.
        if (!child && openErr == EXDEV) return Outcome::otherDisk;
        onHomeMount = static_cast<bool>(child);
        // A kernel without the call: not asked again in this walk.
        if (!child && openErr == ENOSYS) {
          sameMountOpens_.store(false, std::memory_order_relaxed);
          mountShowsDevice_.store(false, std::memory_order_relaxed);
        }
      }
      // A folder the call could not open: as without it. Its device is tested
      // before it is opened. Opening a network share that no longer answers
      // waits without limit.
      if (!child && tools_.homeDev != 0) {
        const auto& st = e.status();
        if (!st.ok()) return Outcome::pass;  // no status: counts as elsewhere
        if (os::isOtherDevice(tools_.homeDev, st.value().dev))
          return Outcome::otherDisk;
      }
      if (!child && tools_.deviceFirstOpen) {
        take(tools_.deviceFirstOpen(dirFd, e.lookup_));
      } else if (!child) {
        child = UniqueFd(::openat(dirFd, e.lookup_, folderOpenFlags()));
        if (!child) openErr = errno;
      }
    }
  }
  // On the home folder's mount, of a file system with one device per mount. No
  // status is read: that saves one of the five calls each folder costs.
  const bool onHomeDevice =
      onHomeMount && mountShowsDevice_.load(std::memory_order_relaxed);
  if (onHomeDevice) {
    // Its status is read only if the visitor asks for it.
  } else if (child) {
    struct stat st;
    if (::fstat(child.get(), &st) != 0) return Outcome::pass;
    e.status_ = statusOf(st);
  } else if (openErr == ELOOP || openErr == ENOTDIR) {
    // Replaced by a link or a file since it was listed: not entered.
    return Outcome::pass;
  } else if (!e.status().ok()) {
    return Outcome::pass;  // no status, no device test: counts as elsewhere
  }
  if (!onHomeDevice &&
      os::isOtherDevice(tools_.homeDev, e.status_->value().dev))
    return Outcome::otherDisk;
  // Opened by a way that may have crossed into another mount of the same
  // disk.
  if (child && !onHomeMount && homeMount_ != 0 &&
      os::isOtherMountId(homeMount_, os::mountOf(child.get(), "")))
    return Outcome::otherDisk;
  n.fd = std::move(child);
  n.openErr = openErr;
  return Outcome::visit;
}

// Sorts out the entries of a listed folder. It finds what is passed over, what
// is another disk, and which are files and folders. Each is tested before
// anything is read about it.
void Walker::list(const NodePtr& n, Contents& c) {
  const size_t count = c.list.items.size();
  c.sorted.resize(count);
  // The lower-cased names of entries passed over are not kept: none is
  // visited.
  const auto dropPassed = [&c](size_t i) {
    Sorted& s = c.sorted[i];
    if (s.kind != Kind::pass) return;
    c.lower.resize(s.lowerAt);
    s.lowerLen = 0;
  };
  if (!plan_.fileFilter) c.lower.reserve(c.list.names.size());
  // Scratch paths, kept with the listing so that a recycled one needs no
  // new memory.
  std::string& norm = c.scratchNorm;
  std::string& rel = c.scratchRel;
  norm = c.normRel;
  rel.clear();
  const size_t normAt = norm.empty() ? 0 : norm.size() + 1;
  if (!norm.empty()) norm += '/';
  const bool byMountList = !mountPoints_.empty();
  if (byMountList) {
    rel = c.rel;
    if (!rel.empty()) rel += '/';
  }
  const size_t relAt = rel.size();
  const int childDepth = n->depth + 1;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) dropPassed(i - 1);
    const Listing::Item& item = c.list.items[i];
    const std::string_view name = c.list.name(item);
    Sorted& s = c.sorted[i];
    s.lowerAt = static_cast<uint32_t>(c.lower.size());
    base::appendLower(c.lower, name);
    s.lowerLen = static_cast<uint16_t>(c.lower.size() - s.lowerAt);
    s.kind = Kind::pass;
    s.aux = kNone;
    const std::string_view lowerName =
        std::string_view(c.lower).substr(s.lowerAt, s.lowerLen);
    norm.resize(normAt);
    norm += lowerName;
    if (byMountList) {
      rel.resize(relAt);
      rel += name;
    }
    // A protected entry is passed over before anything is read about it. A
    // mount point is noted as another disk before its status is read. Reading
    // it reads the mounted file system, which may be a network share that no
    // longer answers.
    if (tools_.policy.deniedChild(c.prefixBelow, norm, lowerName)) continue;
    if (byMountList && mountPoints_.contains(rel)) {
      s.kind = Kind::otherDisk;
      continue;
    }
    Entry e;
    e.dirFd_ = n->fd.get();
    e.lookup_ = c.list.cName(item);
    e.name_ = name;
    e.lowerName_ = lowerName;
    e.diskTest_ = fileTest_;
    if (!e.learnKind(item.type) || e.isLink_) continue;
    if (e.isDir_) {
      NodePtr child = newNode();
      child->parent = n.get();
      child->item = static_cast<uint32_t>(i);
      child->depth = childDepth;
      if (!unordered_)  // only the walk in order keeps one
        child->place = Place(n->place, static_cast<uint32_t>(i));
      // Only a folder directly in the home folder can be the first of a
      // guarded place the walk reaches.
      child->mainOnly = c.rel.empty() && mayAskConsent(lowerName);
      s.kind = Kind::folder;
      s.aux = static_cast<uint32_t>(c.children.size());
      c.children.push_back(std::move(child));
      continue;
    }
    // A file whose name the visitor has no use for. The thread that read the
    // folder passes it over.
    if (plan_.fileFilter && !plan_.fileFilter(lowerName)) continue;
    s.kind = Kind::file;
    // In no order, the thread that read the folder visits it next. The status
    // is read then, not held for every file meanwhile.
    if ((plan_.fileStatus && !unordered_) || e.status_) {
      const auto& st = e.status();
      if (e.otherDisk_) {
        s.kind = Kind::otherDisk;
      } else if (st.ok()) {
        s.aux = static_cast<uint32_t>(c.statuses.size());
        c.statuses.push_back(st.value());
      }
    }
  }
  if (count > 0) dropPassed(count - 1);
  compact(c);
}

void Walker::compact(Contents& c, bool foldersOnly) {
  // Most of a large folder is usually passed over: a search's files whose names
  // it doesn't take. Only what is left is held while the folder waits to be
  // visited. The listing's buffers are let go.
  constexpr size_t kLargeNames = 8 << 10;
  const size_t count = c.list.items.size();
  if (c.list.names.size() < kLargeNames) return;
  const auto dropped = [foldersOnly](const Sorted& s) {
    return foldersOnly ? s.kind != Kind::folder : s.kind == Kind::pass;
  };
  size_t kept = 0, keptBytes = 0;
  for (size_t i = 0; i < count; ++i) {
    if (dropped(c.sorted[i])) continue;
    ++kept;
    keptBytes += c.list.items[i].len + 1u;
  }
  if (kept * 2 > count) return;
  Listing list;
  list.items.reserve(kept);
  list.names.reserve(keptBytes);
  std::vector<Sorted> sorted;
  sorted.reserve(kept);
  std::string lower;
  size_t child = 0;
  for (size_t i = 0; i < count; ++i) {
    Sorted s = c.sorted[i];
    if (dropped(s)) continue;
    Listing::Item item = c.list.items[i];
    const std::string_view name = c.list.name(item);
    item.offset = static_cast<uint32_t>(list.names.size());
    list.names.append(name).push_back('\0');
    const size_t at = lower.size();
    lower.append(c.lower, s.lowerAt, s.lowerLen);
    s.lowerAt = static_cast<uint32_t>(at);
    if (s.kind == Kind::folder)
      c.children[child++]->item = static_cast<uint32_t>(list.items.size());
    list.items.push_back(item);
    sorted.push_back(s);
  }
  c.list = std::move(list);
  c.sorted = std::move(sorted);
  c.lower = std::move(lower);
  if (foldersOnly) std::vector<FileStatus>().swap(c.statuses);
}

void Walker::startHelpers(int n) {
  for (int i = 0; i < n; ++i) {
    try {
      const size_t at = helpers_.size() + 1;
      helpers_.emplace_back([this, at] {
        if (unordered_) {
          work(workers_[at]);
        } else {
          help();
        }
      });
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the walk makes do
    }
  }
  window_ = kReadAheadPerThread * static_cast<int>(helpers_.size());
}

void Walker::stopHelpers() {
  if (helpers_.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    end_ = true;
    work_.notify_all();
  }
  for (std::thread& t : helpers_) t.join();
  helpers_.clear();
  stack_.clear();
}

// The stack is a heap in walk order: its top is the first folder not yet
// begun. The walk in no order takes from its end instead.
size_t Walker::pushChildrenLocked(const NodePtr& n, size_t taker,
                                  bool keepFirst) {
  if (!n->contents) return 0;
  const std::vector<NodePtr>& children = n->contents->children;
  size_t pushed = 0;
  const auto end =
      keepFirst && !children.empty() ? children.rend() - 1 : children.rend();
  for (auto it = children.rbegin(); it != end; ++it) {
    if ((*it)->mainOnly && !unordered_) continue;
    stack_.push_back(Pending{*it, n});
    std::push_heap(stack_.begin(), stack_.end(), LaterFirst());
    ++pushed;
  }
  // As many helpers as there are folders to read, if any waits for one and may
  // begin one. With the window full, a helper woken only waits again.
  if (!unordered_ && !roomAhead()) return 0;
  return pushed > taker ? std::min(pushed - taker, idle_) : 0;
}

void Walker::wake(Wakes& w) {
  for (; w.helpers > 0; --w.helpers) work_.notify_one();
  if (w.caller) taken_.notify_one();
  w.caller = false;
}

void Walker::dropLocked(Node& n) {
  using State = Node::State;
  State st = State::waiting;
  if (n.state.compare_exchange_strong(st, State::dropped)) return;
  if (st == State::reading) {
    n.dropWhenRead = true;
  } else if (st == State::done) {
    n.state.store(State::dropped);
    if (n.ahead) {
      n.ahead = false;
      --ahead_;
    }
    releaseAheadFd(n, true);
    if (n.contents)
      for (NodePtr& child : n.contents->children)
        if (child) dropLocked(*child);
  }
}

void Walker::help() {
  using State = Node::State;
  const auto ready = [this] {
    return end_ || (!stack_.empty() &&
                    (roomAhead() ||
                     stack_.front().node->state.load() != State::waiting));
  };
  Wakes wakes;
  std::vector<NodePtr> pool;
  nodePool_ = &pool;
  struct PoolGone {
    ~PoolGone() { nodePool_ = nullptr; }
  } poolGone;
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (!ready()) {
      lock.unlock();
      wake(wakes);
      lockSoon(lock);
    }
    ++idle_;
    work_.wait(lock, ready);
    --idle_;
    if (end_ || ctx_.done() || base::Clock::now() > deadline_) {
      lock.unlock();
      wake(wakes);
      return;
    }
    readAheadLocked(lock, 1, wakes);
  }
}

void Walker::readAheadLocked(std::unique_lock<std::mutex>& lock, size_t taker,
                             Wakes& wakes) {
  using State = Node::State;
  std::pop_heap(stack_.begin(), stack_.end(), LaterFirst());
  Pending p = std::move(stack_.back());
  stack_.pop_back();
  const NodePtr& n = p.node;
  State st = State::waiting;
  if (!n->state.compare_exchange_strong(st, State::reading)) return;
  n->ahead = true;
  ++ahead_;
  n->aheadFd = true;
  ++fdsAhead_;
  std::unique_ptr<Contents> spare;
  if (!spares_.empty()) {
    spare = std::move(spares_.back());
    spares_.pop_back();
  }
  if (nodePool_ != &finishedNodes_) refillPoolLocked();
  lock.unlock();
  wake(wakes);
  read(n, std::move(spare));
  p.parent.reset();  // as in work(): not closed under the lock
  lockSoon(lock);
  // Read, and needing nothing more of its folder: its descriptor is closed.
  if (!n->fd) releaseAheadFd(*n, true);
  if (n->dropWhenRead) {
    n->state.store(State::done);
    dropLocked(*n);
    wakes.helpers += 1;
  } else {
    wakes.helpers += pushChildrenLocked(n, taker);
    n->state.store(State::done, std::memory_order_release);
  }
  if (awaited_ == n.get()) wakes.caller = true;
}

WalkResult walk(const base::Context& ctx, const Tools& tools,
                std::string_view root, base::Clock::duration limit,
                const Visitor& visitor, const WalkPlan& plan) {
  Walker w(ctx, tools, base::Clock::now() + limit, visitor, plan);
  return w.run(root);
}

WalkResult walkEachThread(const base::Context& ctx, const Tools& tools,
                          std::string_view root, base::Clock::duration limit,
                          std::vector<Visitor>& visitors) {
  if (visitors.size() < 2)
    return walk(ctx, tools, root, limit, visitors.at(0), WalkPlan{1, true});
  Walker w(ctx, tools, base::Clock::now() + limit, visitors[0],
           WalkPlan{static_cast<int>(visitors.size()), true}, &visitors);
  return w.run(root);
}

}  // namespace tools
