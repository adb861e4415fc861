// The walk with helper threads against the walk on one: the same documents
// from both tools on any tree, bounded descriptors, and its end on a cancel.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <random>
#include <thread>

#include "client/os/device.h"
#include "client/tools/disk_usage.h"
#include "client/tools/find_files.h"
#include "client/tools/testing/tools_for.h"
#include "client/tools/walk.h"
#include "platform/fs/testing/temp_home.h"

namespace tools {
namespace {

using Strings = std::vector<std::string>;
using platform::testing::TempHome;
using testing::toolsFor;

std::string usageText(const Tools& tools,
                      const base::Context& ctx = base::Context()) {
  return diskUsage(ctx, tools, 30).content.at(0).text;
}

// The synthetic home generator of the walk benchmark, when it can be found.
std::string makeHomeProgram() {
  if (const char* p = std::getenv("VC_MAKE_HOME")) return p;
  const char* src = std::getenv("VC_SOURCE_DIR");
  std::string p = std::string(src ? src : ".") + "/../shared/bench/make-home";
  return ::access(p.c_str(), X_OK) == 0 ? p : "";
}

bool makeHome(const TempHome& h, int files) {
  const std::string program = makeHomeProgram();
  if (program.empty()) return false;
  const std::string cmd = program + " '" + h.home() + "' --files " +
                          std::to_string(files) +
                          " --seed 7 --now 1700000000 >/dev/null";
  return std::system(cmd.c_str()) == 0;
}

std::string chain(int levels) {
  std::string rel;
  for (int i = 0; i < levels; ++i) rel += i == 0 ? "deep" : "/d";
  return rel;
}

// What a walk must get right beyond a plain tree: unreadable folders (more
// than are listed, nested, and deeper than the first), links, protected
// places, files of equal size, a tree deeper than the walk opens.
void addHardParts(TempHome& h) {
  for (int i = 0; i < 12; ++i) {
    h.file("same/f" + std::to_string(11 - i), 5'000'000'000);
    h.file("same/g" + std::to_string(i) + "/x", 5'000'000'000);
  }
  for (const char* d : {"zz/locked", "a b/locked", "a/locked", "a/b/locked",
                        "Projects/locked", "m/n/o/p/locked", "\xC3\xA9/locked"})
    h.locked(d);
  for (int i = 0; i < 20; ++i) h.locked("many/l" + std::to_string(i));
  h.file("out/of/sight", 1);
  h.outsideFile("huge", int64_t{1} << 40);
  h.link("to-outside", h.root() + "/outside");
  h.link("a/to-ssh", "../.ssh");
  h.file(".ssh/id_rsa", int64_t{1} << 39);
  h.file("Library/Caches/big", int64_t{1} << 39);
  h.file("p/.env", int64_t{1} << 39);
  h.dir(chain(kMaxOpenFolders + 20));
  h.file(chain(kMaxOpenFolders - 2) + "/file", 777);
}

// disk_usage on every number of threads, run unprivileged so that the
// locked folders can't be listed, gives the one-thread document byte for
// byte.
TEST(WalkHelpers, SameDocumentAsOneThread) {
  TempHome h;
  const bool synthetic = makeHome(h, 3000);
  if (!synthetic)
    std::printf("make-home not found: the hand-made tree alone\n");
  addHardParts(h);
  std::string out = platform::testing::runUnprivileged([&h](int fd) {
    std::string all;
    for (int cores : {1, 2, 3, 8, 64})
      all += usageText(toolsFor(h, cores)) + '\0';
    platform::testing::writeAll(fd, all);
  });
  Strings docs;
  for (size_t at = 0, end; (end = out.find('\0', at)) != std::string::npos;
       at = end + 1)
    docs.push_back(out.substr(at, end - at));
  ASSERT_EQ(docs.size(), 5u) << out;
  for (size_t i = 1; i < docs.size(); ++i) EXPECT_EQ(docs[i], docs[0]) << i;
  const std::string& doc = docs[0];
  // Walk order: byte order of names, a folder's contents before its next
  // sibling.
  EXPECT_NE(
      doc.find("\"folders_not_readable\": [\n  \"Projects/locked\",\n  "
               "\"a/b/locked\",\n  \"a/locked\",\n  \"a b/locked\",\n  \"" +
               chain(kMaxOpenFolders) +
               "\",\n  \"m/n/o/p/locked\",\n  "
               "\"many/l0\",\n  \"many/l1\",\n  \"many/l10\""),
      std::string::npos)
      << doc;
  // Past the first 20.
  for (const char* later : {"zz/locked", "many/l4", "\\u00e9/locked"})
    EXPECT_EQ(doc.find(later), std::string::npos) << later;
  EXPECT_EQ(doc.find("scan_incomplete"), std::string::npos);
  for (const char* never : {"huge", "id_rsa", "Caches", ".env", "1.1 TB"})
    EXPECT_EQ(doc.find(never), std::string::npos) << never;
  // Equal sizes by path.
  EXPECT_NE(doc.find("same/f0\",\n   \"size\": \"5.0 GB\"\n  },\n  {\n   "
                     "\"path\": \"same/f1\""),
            std::string::npos);
  EXPECT_NE(doc.find("same/f9\",\n   \"size\": \"5.0 GB\"\n  },\n  {\n   "
                     "\"path\": \"same/g0/x\""),
            std::string::npos);
  if (synthetic) {
    EXPECT_NE(doc.find("\"Projects\""), std::string::npos);
  }
}

// A tree whose paths are longer than the system looks up in one call
// (PATH_MAX: 4,096 bytes on Linux, 1,024 on macOS): made a level at a time,
// since no path reaches its bottom. Each level holds a file; the bottom one
// is large, beside a folder that the unprivileged walk can't read.
void makeLongPaths(const std::string& home, int levels, size_t nameLen) {
  const std::string name(nameLen, 'n');
  int fd = ::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < levels && fd >= 0; ++i) {
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
    const int next =
        ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
    const int file = ::openat(fd, ("f" + std::to_string(i)).c_str(),
                              O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::ftruncate(file, i + 1 == levels ? 9'000'000'000 : 1000 * i), 0);
    ::close(file);
  }
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::mkdirat(fd, "locked", 0), 0);
  ::close(fd);
}

TEST(WalkHelpers, PathsLongerThanTheSystemTakesGiveTheSameDocument) {
  TempHome h;
  h.file("top/small", 10);
  h.locked("toplocked");
  const int levels = 24;
  const size_t nameLen = 200;  // 24 levels of 201 bytes: 4,824 bytes
  makeLongPaths(h.home(), levels, nameLen);
  std::string out = platform::testing::runUnprivileged([&h](int fd) {
    std::string all;
    for (int cores : {1, 2, 8}) all += usageText(toolsFor(h, cores)) + '\0';
    platform::testing::writeAll(fd, all);
  });
  Strings docs;
  for (size_t at = 0, end; (end = out.find('\0', at)) != std::string::npos;
       at = end + 1)
    docs.push_back(out.substr(at, end - at));
  ASSERT_EQ(docs.size(), 3u) << out;
  for (size_t i = 1; i < docs.size(); ++i) EXPECT_EQ(docs[i], docs[0]) << i;
  std::string bottom;
  for (int i = 0; i < levels; ++i)
    bottom += (i ? "/" : "") + std::string(nameLen, 'n');
  EXPECT_NE(docs[0].find("\"" + bottom + "/f" + std::to_string(levels - 1) +
                         "\",\n   \"size\": \"9.0 GB\""),
            std::string::npos)
      << docs[0].substr(0, 300);
  EXPECT_NE(docs[0].find("\"folders_not_readable\": [\n  \"" + bottom +
                         "/locked\",\n  \"toplocked\"\n ]"),
            std::string::npos);
}

TEST(WalkHelpers, WalkOrder) {
  const Strings sorted = {"",    "a",  "a/b",   "a/b/c", "a/c", "a b",
                          "a.b", "ab", "a\xff", "b",     "b/a"};
  for (size_t i = 0; i < sorted.size(); ++i)
    for (size_t j = 0; j < sorted.size(); ++j)
      EXPECT_EQ(walkOrderLess(sorted[i], sorted[j]), i < j)
          << sorted[i] << " vs " << sorted[j];
}

// Descriptors open in this process, counted without /proc.
int openDescriptors() {
  int n = 0;
  for (int fd = 0; fd < 1024; ++fd)
    if (::fcntl(fd, F_GETFD) != -1) ++n;
  return n;
}

// The calling thread holds a folder open at each depth, as one thread does;
// the helpers add the folders read ahead and the ones they are reading, up
// to their own bound however large the window. The wide folders each hold
// a folder, so each one read ahead keeps its descriptor.
TEST(WalkHelpers, HoldsFewDescriptorsHoweverDeepOrWide) {
  TempHome h;
  h.dir(chain(300));
  for (int i = 0; i < 600; ++i) h.file("wide/w" + std::to_string(i) + "/sub/x");
  Tools tools = toolsFor(h, kMaxWalkThreads);
  const int before = openDescriptors();
  int most = 0, seen = 0;
  auto visit = [&](std::string_view, std::string_view, Entry&) {
    if (seen++ % 7 == 0) most = std::max(most, openDescriptors());
    return Visit::goOn;
  };
  const WalkResult r = walk(base::Context(), tools, h.home(), kWalkLimit, visit,
                            WalkPlan{kMaxWalkThreads, false});
  EXPECT_EQ(r.unreadable, (Strings{chain(kMaxOpenFolders)}));
  EXPECT_LE(most - before, kMaxOpenFolders + kMaxDescriptorsAhead);
  EXPECT_EQ(openDescriptors(), before);
}

// After the cancel, the visitor sees no further entry, whatever the helpers
// had read ahead.
TEST(WalkHelpers, CancelEndsTheWalkAtTheNextEntry) {
  TempHome h;
  for (int i = 0; i < 40; ++i)
    for (int j = 0; j < 50; ++j)
      h.file("d" + std::to_string(i) + "/f" + std::to_string(j));
  base::CancelSource source{base::Context()};
  int visits = 0, after = 0;
  bool cancelled = false;
  auto visit = [&](std::string_view, std::string_view, Entry&) {
    if (cancelled) ++after;
    if (visits++ == 500) {
      source.cancel();
      cancelled = true;
    }
    return Visit::goOn;
  };
  const WalkResult r = walk(source.context(), toolsFor(h, 4), h.home(),
                            kWalkLimit, visit, WalkPlan{4, true});
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(after, 0);
  EXPECT_EQ(visits, 501);

  // disk_usage says so.
  base::CancelSource ended{base::Context()};
  ended.cancel();
  EXPECT_NE(usageText(toolsFor(h, 4), ended.context())
                .find("\"scan_incomplete\": \"the scan stopped at its time "
                      "limit; sizes are lower bounds\""),
            std::string::npos);
}

// Folders that vanish, come back, or turn into links to the outside while
// walks run: partial figures, never a file from outside the home folder.
TEST(WalkHelpers, FoldersChangingDuringTheWalk) {
  TempHome h;
  for (int i = 0; i < 30; ++i)
    for (int j = 0; j < 20; ++j)
      h.file("v/d" + std::to_string(i) + "/f" + std::to_string(j), 10);
  h.outsideFile("big/huge", int64_t{1} << 40);
  h.link("v.link", h.root() + "/outside");
  Tools tools = toolsFor(h, 4);
  std::atomic<bool> done{false};
  std::thread changer([&h, &done] {
    const std::string v = h.path("v"), away = h.path("v.away"),
                      link = h.path("v.link");
    for (int n = 0; !done.load(); ++n) {
      const std::string d = h.path("v/d" + std::to_string(n % 30));
      std::rename(d.c_str(), (d + "x").c_str());
      std::rename((d + "x").c_str(), d.c_str());
      std::rename(v.c_str(), away.c_str());
      std::rename(link.c_str(), v.c_str());
      std::rename(v.c_str(), link.c_str());
      std::rename(away.c_str(), v.c_str());
    }
  });
  int walks = 0;
  const auto end = base::Clock::now() + std::chrono::seconds(1);
  while (base::Clock::now() < end) {
    const std::string doc = usageText(tools);
    ++walks;
    ASSERT_EQ(doc.find("huge"), std::string::npos) << doc;
    ASSERT_EQ(doc.find("1.1 TB"), std::string::npos) << doc;
  }
  done = true;
  changer.join();
  EXPECT_GT(walks, 0);
}

// A random tree of a few thousand entries: odd and non-UTF-8 names, names
// that differ only in case or composition, protected names, links in and
// out, unreadable and empty folders, and a chain deeper than the walk opens.
class RandomTree {
 public:
  RandomTree(TempHome& h, uint32_t seed) : h_(h), rng_(seed) {}

  void make(int entries) {
    h_.dir("top");
    folders_.push_back("top");
    h_.dir(chainOf(kMaxOpenFolders + 6, "c"));
    h_.file(chainOf(kMaxOpenFolders - 3, "c") + "/end.txt");
    while (made_ < entries) {
      const std::string at = folders_[pick(folders_.size())];
      const std::string rel = at + "/" + name();
      if (std::filesystem::exists(
              std::filesystem::symlink_status(h_.path(rel))))
        continue;
      ++made_;
      switch (pick(20)) {
        case 0: h_.locked(rel); break;
        case 1:
          h_.link(rel, pick(2) ? "../top" : h_.root() + "/outside");
          break;
        case 2: h_.link(rel, name()); break;
        case 3:
        case 4:
        case 5:
          h_.dir(rel);
          folders_.push_back(rel);
          break;
        default: {
          // Whole days and a half back, away from any day's cutoff.
          const int64_t back = static_cast<int64_t>(pick(60)) * 86400 + 43200;
          h_.file(rel, static_cast<int64_t>(pick(1 << 20)), now_ - back);
          words_.push_back(rel.substr(rel.rfind('/') + 1));
        }
      }
    }
    h_.outsideFile("secret.txt");
  }

  findArgs query() {
    findArgs a;
    switch (pick(5)) {
      case 0: break;  // everything
      case 1: a.name = "*.txt"; break;
      default: {
        const std::string& w = words_[pick(words_.size())];
        const size_t from = pick(w.size());
        a.name = w.substr(from, 1 + pick(3));
      }
    }
    const char* exts[] = {"", "", "txt", ".PDF", "md"};
    a.extension = exts[pick(5)];
    const int64_t days[] = {0, 0, 3, 30};
    a.modifiedWithinDays = days[pick(4)];
    a.limit = pick(4) == 0 ? 0 : 1 + static_cast<int64_t>(pick(100));
    if (pick(4) == 0) a.folder = folders_[pick(folders_.size())];
    return a;
  }

 private:
  size_t pick(size_t n) { return n == 0 ? 0 : rng_() % n; }
  std::string name() {
    static const char* pieces[] = {
        "a",       "B",        "\xC3\xA9", "E\xCC\x81", " ",     "\n",   "\xFF",
        "-",       "x",        "Z",        "report",    "tdata", ".env", ".ssh",
        "Library", "\xD0\x96", ".txt",     ".PDF",      ".md",   "9"};
    std::string n;
    const size_t count = 1 + pick(3);
    for (size_t i = 0; i < count; ++i) n += pieces[pick(std::size(pieces))];
    return n == "." || n == ".." ? n + "x" : n;
  }
  static std::string chainOf(int levels, const std::string& name) {
    std::string rel = "chain";
    for (int i = 0; i < levels; ++i) rel += "/" + name;
    return rel;
  }

  TempHome& h_;
  std::mt19937 rng_;
  int made_ = 0;
  const int64_t now_ = static_cast<int64_t>(::time(nullptr));
  std::vector<std::string> folders_;
  std::vector<std::string> words_;
};

std::string describe(const findArgs& a) {
  return "name '" + a.name + "' ext '" + a.extension + "' days " +
         std::to_string(a.modifiedWithinDays) + " limit " +
         std::to_string(a.limit) + " folder '" + a.folder + "'";
}

// With helpers, both tools give the one-thread document byte for byte: the
// same matches in the same order, the same first `limit`, the same lists
// of unreadable folders and the same flags.
TEST(WalkHelpers, AnyTreeAnyQueryGivesTheOneThreadAnswer) {
  const uint32_t first = std::random_device{}();
  for (uint32_t seed = first; seed < first + 2; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempHome h;
    RandomTree tree(h, seed);
    tree.make(2500);
    std::vector<findArgs> queries;
    for (int i = 0; i < 40; ++i) queries.push_back(tree.query());
    // Run where the locked folders can't be read.
    const std::string out = platform::testing::runUnprivileged([&](int fd) {
      std::string bad;
      auto differ = [&bad](const std::string& what, const std::string& one,
                           const std::string& many) {
        if (bad.empty() && one != many)
          bad = what + "\n--- 1 thread:\n" + one + "\n--- more:\n" + many;
      };
      const std::string usage = usageText(toolsFor(h, 1));
      for (int threads : {2, 5, 8})
        differ("disk_usage, " + std::to_string(threads) + " threads", usage,
               usageText(toolsFor(h, threads)));
      for (const findArgs& q : queries) {
        const std::string one =
            findFiles(base::Context(), toolsFor(h, 1), q).content.at(0).text;
        for (int threads : {3, 8})
          differ("find_files " + describe(q) + ", " + std::to_string(threads) +
                     " threads",
                 one,
                 findFiles(base::Context(), toolsFor(h, threads), q)
                     .content.at(0)
                     .text);
      }
      platform::testing::writeAll(fd, bad.empty() ? "same" : bad);
    });
    EXPECT_EQ(out, "same");
  }
}

// A large folder whose folders wait for a thread keeps only them: what is
// below them is counted where one thread counts it.
TEST(WalkHelpers, LargeFolderCountsAsOnOneThread) {
  TempHome h;
  for (int i = 0; i < 1500; ++i)
    h.file("big/file-" + std::to_string(10000 + i) + ".log", 1000 + i);
  for (int i = 0; i < 30; ++i)
    h.file("big/sub-" + std::to_string(i) + "/inner/data.bin",
           1'000'000'000 + i * 10'000'000);
  const std::string one = usageText(toolsFor(h, 1));
  EXPECT_NE(one.find("big/sub-29/inner"), std::string::npos) << one;
  for (int threads : {2, 8})
    EXPECT_EQ(usageText(toolsFor(h, threads)), one) << threads;
}

// Where the system gives no second thread, the walk is the one-thread walk.
TEST(WalkHelpers, NoThreadsToBeHadFallsBackToOneThread) {
  TempHome h;
  for (int i = 0; i < 20; ++i) h.file("d" + std::to_string(i) + "/f", i);
  const std::string alone = usageText(toolsFor(h, 1));
  std::string out = platform::testing::runUnprivileged([&h](int fd) {
    rlimit one{1, 1};  // this process only: no thread can be started
    if (::setrlimit(RLIMIT_NPROC, &one) != 0) ::_exit(4);
    platform::testing::writeAll(fd, usageText(toolsFor(h, 8)));
  });
  EXPECT_EQ(out, alone);
}

}  // namespace
}  // namespace tools
