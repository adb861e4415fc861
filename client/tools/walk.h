#pragma once
// The bounded home walk: the one way the tools look through the home
// folder. It visits a folder tree under the home folder depth first. The
// entries of each folder come in ascending byte order of their names, and
// each goes to a visitor. The walk keeps out of the policy's protected
// places. It follows no symbolic link and stays off other devices and
// mounts. It ends at its deadline or when the context ends. Folders that
// can't be read are noted, not fatal.
//
// It descends through folder descriptors opened relative to their parent,
// links not followed. A folder swapped for a link while the walk runs
// leads nowhere, and each name is looked up once. The kind of an entry
// comes from the folder listing. Its status is read only when the visitor
// asks for it; a folder's once, for the device test. When the plan says the
// visitor wants every file's status, it is read ahead.
//
// walk() calls its visitor on the calling thread, one entry at a time,
// in walk order. With more than one thread, helper threads read folders
// ahead of it. A helper takes a folder found in a folder already read. It
// opens it, tests it, lists it and sorts it. Then it sorts out its entries:
// protected, a mount point, a link, a file or a folder. This is the same
// code the calling thread runs on a folder nobody has begun.
//
// The calling thread takes what was read in walk order. It reads a folder
// itself if nobody has begun it. For one still being read it reads ahead
// too, then waits. So the visits, the unreadable folders and where the walk
// stops are those of one thread. Folders are read out of order, never
// visited out of order. Helpers take the first folder in walk order not yet
// begun. They find it in a heap keyed by each folder's place: the positions
// of its folders in their sorted listings. The first folder of one the
// calling thread read is left to it: that is what it visits next.
//
// A window bounds what is held for folders read ahead. Each helper may have
// kReadAheadPerThread folders read and not yet taken, each with its
// listing, besides the one it is reading. Their descriptors have a bound of
// their own. A folder is begun ahead only while fewer than
// kMaxDescriptorsAhead are held by folders read ahead or being read. The
// calling thread holds at most kMaxOpenFolders. So a walk holds at most
// kMaxOpenFolders + kMaxDescriptorsAhead folder descriptors.
//
// A folder is let go once its last entry was visited. Its emptied listing
// buffers and its node go back to the helpers. Of a large folder read ahead
// only the entries something will visit are kept. For a search these are
// its folders and the files whose names it takes, and only their names are
// kept lower-cased. So what waits grows with what the search finds, not
// with the folder's size.
//
// walkEachThread, for a visitor that needs no order, has each thread visit
// what it read instead. The thread that lets go of a folder keeps its
// emptied listing for its own next read. Several walks may run at once on
// different threads.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "client/tools/tools.h"

namespace tools {

inline constexpr std::chrono::seconds kWalkLimit{40};
// At most this many unreadable folders are listed.
inline constexpr size_t kMaxUnreadable = 20;
// At most this many folders are held open by one walk, the root included.
// Folders deeper below the root are listed as unreadable: a tree deeper than
// the process may open files must not take the descriptors other calls need.
inline constexpr int kMaxOpenFolders = 64;

// A walk's threads, at most. A walk waits on the file system's locks and
// the kernel's lookups. Past about eight threads it gained no time on the
// disks measured. A call must also leave cores to the person's own work.
inline constexpr int kMaxWalkThreads = 8;
// Folders read ahead and not yet visited, per helper thread.
inline constexpr int kReadAheadPerThread = 32;
// Descriptors held by folders read ahead, at most. Most folders read ahead
// close theirs at once; this keeps a walk's worst case (with
// kMaxOpenFolders) well below macOS's usual limit of 256 per process.
inline constexpr int kMaxDescriptorsAhead = 96;

// How many threads a walk uses where the process may run on `processors`
// logical processors.
int walkThreads(int processors);

// How one walk runs.
struct WalkPlan {
  // The calling thread included; at least 1.
  int threads = 1;
  // The visitor reads the status of every file: helpers read it ahead.
  // walkEachThread's threads read it as they visit, since each visits
  // what it has just read.
  bool fileStatus = false;
  // When set, a file is visited only if this takes its composed,
  // lower-cased name. The test runs on whichever thread reads the folder:
  // it must be safe from several threads at once.
  std::function<bool(std::string_view lowerName)> fileFilter;
};

// An entry's status, read without following links.
struct FileStatus {
  int64_t size = 0;  // st_size: the length of a regular file in bytes
  int64_t dev = 0;
  int64_t mtimeSec = 0;  // modification time since the epoch
  int64_t mtimeNsec = 0;
  bool isDir = false;
  bool isLink = false;
};

// The walk's test of a file's disk (walk_root.h).
struct DiskTest;

// One entry as the walk reports it; valid during the visitor's call only.
class Entry {
 public:
  std::string_view name() const { return name_; }
  // The name composed and lower-cased, as the policy compares names
  // (paths::norm).
  std::string_view lowerName() const { return lowerName_; }
  bool isDir() const { return isDir_; }
  bool isLink() const { return isLink_; }
  // The status without following links, read on the first call only.
  const base::Result<FileStatus>& status();

 private:
  friend class Walker;
  friend struct RootLookup;
  // Fills the kind from the listing's type, or from the status where the
  // listing has none; false when even that can't be read.
  bool learnKind(unsigned char type);

  int dirFd_ = -1;           // the folder holding the entry, or AT_FDCWD
  const char* lookup_ = "";  // the name to look up relative to dirFd_
  std::string_view name_;
  std::string_view lowerName_;
  bool isDir_ = false;
  bool isLink_ = false;
  std::optional<base::Result<FileStatus>> status_;
  // Where a file's status is tested for the home folder's disk and mount;
  // none for folders, which the walk tests as it opens them.
  const DiskTest* diskTest_ = nullptr;
  // The file lies on another disk or mount (a file mounted in the home).
  bool otherDisk_ = false;
};

enum class Visit {
  goOn,
  // A folder's contents are not visited; after any other entry, the rest of
  // the folder that holds it is not visited.
  skip,
  // The whole walk ends (not counted as stopped early).
  stop,
};

// Called with the absolute path, the home-relative path and the entry.
using Visitor =
    std::function<Visit(std::string_view abs, std::string_view rel, Entry&)>;

struct WalkResult {
  // Home-relative paths of folders that could not be read, in the order met;
  // at most kMaxUnreadable.
  std::vector<std::string> unreadable;
  // The walk did not see everything. Its time was up, or the context
  // ended. Or it passed over a guarded folder that did not open within its
  // share of the time (guardedWaitInWalk).
  bool stopped = false;
  // Home-relative paths of folders not walked, in the order met; at most
  // kMaxUnreadable. They lie on another disk than the home folder, or in
  // another mount of its disk (a bind mount).
  std::vector<std::string> otherDisks;
};

// Walks `root`, an absolute path inside `tools.home`, for at most `limit`.
// The root and every folder on the way to it pass the test of the folders
// the walk meets. A root on another disk, or reached through one, is noted
// in `otherDisks`, and nothing of it is visited. The home folder itself is
// the measure and never tested. No link is followed on the way or in the
// root. A file may lie in another mount than the home folder's (a file
// bind-mounted over a name in it). When that is known before, it is not
// visited; otherwise its status fails when the visitor reads it. Either
// way it is noted in `otherDisks`.
WalkResult walk(const base::Context& ctx, const Tools& tools,
                std::string_view root, base::Clock::duration limit,
                const Visitor& visitor, const WalkPlan& plan = {});

// Walks `root` as walk() does, with one thread per visitor. It is for a
// caller that needs every entry but not their order (disk_usage). Each
// thread reads a folder and visits it and its entries itself. Its visitor
// is its own, called from that thread only. The rules and flags are the
// same, and so are the unreadable folders: the first kMaxUnreadable in walk
// order. A visitor's stop ends every thread at its next entry. With fewer
// than two visitors, or no thread to be had, the calling thread walks
// alone.
WalkResult walkEachThread(const base::Context& ctx, const Tools& tools,
                          std::string_view root, base::Clock::duration limit,
                          std::vector<Visitor>& visitors);

// Whether the home-relative path `a` comes before `b` in walk order: a
// folder before its contents, the entries of a folder in byte order of
// their names.
bool walkOrderLess(std::string_view a, std::string_view b);

}  // namespace tools
