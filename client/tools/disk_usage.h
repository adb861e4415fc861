#pragma once
// The disk usage tool, and the parts that hold its figures. They are the disks
// worth listing and the running tally of the home walk. One call owns its
// tally; nothing here is shared between threads.

#include <cstdint>
#include <queue>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/json.h"
#include "client/tools/result.h"
#include "client/tools/tools.h"
#include "platform/stats/stats.h"

namespace tools {

// How many folders and files the document lists when `top` is outside 1..30.
inline constexpr int64_t kDefaultTop = 10;
inline constexpr int64_t kMaxTop = 30;

// The tool's result: the disks, and the largest folders and files of the
// home folder, `top` of each.
toolResult diskUsage(const base::Context& ctx, const Tools& tools, int64_t top);

// One listed folder or file, largest first.
struct SizedPath {
  std::string path;  // home-relative
  int64_t n = 0;     // bytes
  friend bool operator==(const SizedPath&, const SizedPath&) = default;
};

// The disk objects of the physical partitions the provider shows, larger than 1
// GB. On macOS those are "/" and the mount points under "/Volumes/". Each mount
// point comes once, in the provider's order. Empty when the partitions can't be
// read.
json::Array diskList(const base::Context& ctx, platform::Stats& stats);

// Folder sums at the first and second level below the home folder, and the
// `top` largest files. Memory stays at one sum per such folder and `top`
// files however many files are added. One thread at a time.
class UsageTally {
 public:
  explicit UsageTally(size_t top) : top_(top) {}
  // Moved, never copied: it points into its own sums.
  UsageTally(UsageTally&&) = default;
  UsageTally& operator=(UsageTally&&) = default;
  UsageTally(const UsageTally&) = delete;
  UsageTally& operator=(const UsageTally&) = delete;

  size_t top() const { return top_; }

  // A file of `size` bytes at the home-relative path `rel`.
  void add(std::string_view rel, int64_t size);

  // Adds what `other` counted, as if its files had been added here. Tallies of
  // parts of one tree, kept apart by the threads that walked them, merge into
  // the tally of the whole.
  void merge(UsageTally&& other);

  // Largest first, at most `top` each. Equal sizes come in ascending byte order
  // of their paths. So the order does not depend on the order in which files
  // were added.
  std::vector<SizedPath> largestFolders() const;
  std::vector<SizedPath> largestFiles() const;

 private:
  // Whether the path `ap` of `an` bytes is listed before `bp` of `bn` bytes.
  // The larger comes first, then byte order of the paths decides.
  static bool before(int64_t an, std::string_view ap, int64_t bn,
                     std::string_view bp) {
    return an != bn ? an > bn : ap < bp;
  }
  struct Before {
    bool operator()(const SizedPath& a, const SizedPath& b) const {
      return before(a.n, a.path, b.n, b.path);
    }
  };
  void addFile(std::string_view rel, int64_t size);
  // The sum of `folder`, remembered for the files that follow in it.
  int64_t& sumOf(std::string_view folder, std::string& lastKey,
                 int64_t*& lastSum);

  size_t top_;
  std::unordered_map<std::string, int64_t> sums_;
  // The walk hands over a folder's files one after another, so the last
  // folders' sums are kept at hand.
  std::string lastFirst_, lastSecond_;
  int64_t* firstSum_ = nullptr;
  int64_t* secondSum_ = nullptr;
  // The largest files so far, the last to be listed on top.
  std::priority_queue<SizedPath, std::vector<SizedPath>, Before> files_;
};

}  // namespace tools
