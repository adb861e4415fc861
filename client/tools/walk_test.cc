#include "client/tools/walk.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "client/os/device.h"
#include "client/tools/disk_usage.h"
#include "client/tools/testing/tools_for.h"
#include "platform/fs/beneath.h"
#include "platform/fs/testing/temp_home.h"

namespace tools {

using platform::openFolderBeneath;
namespace {

using Strings = std::vector<std::string>;
using platform::testing::TempHome;
using testing::toolsFor;

struct Trace {
  std::vector<std::string> visited;  // home-relative paths; folders end in /
  WalkResult result;

  // One NUL-separated text, to come back from an unprivileged child.
  std::string encode() const {
    std::string out;
    for (const auto& v : visited) out += "v" + v + '\0';
    for (const auto& u : result.unreadable) out += "u" + u + '\0';
    out += result.stopped ? "s1" : "s0";
    out += '\0';
    return out;
  }
  static Trace decode(const std::string& text) {
    Trace t;
    size_t i = 0;
    while (i < text.size()) {
      size_t end = text.find('\0', i);
      std::string item = text.substr(i + 1, end - i - 1);
      switch (text[i]) {
        case 'v': t.visited.push_back(item); break;
        case 'u': t.result.unreadable.push_back(item); break;
        case 's': t.result.stopped = item == "1"; break;
      }
      i = end + 1;
    }
    return t;
  }
};

std::string shown(std::string_view rel, const Entry& e) {
  return std::string(rel) + (e.isDir() ? "/" : "");
}

// Every rule holds for both tools' walks on one thread and on several:
// find_files' (a file's status read when the visitor asks), and
// disk_usage's (every file's status read ahead; on several threads each
// visits what it read, in no order, and the visits are sorted here).
struct Mode {
  int threads;
  bool fileStatus;
  bool eachThread = false;  // walkEachThread
};

std::string modeName(const ::testing::TestParamInfo<Mode>& info) {
  return std::to_string(info.param.threads) + "_threads_" +
         (info.param.fileStatus ? "disk_usage" : "find_files") +
         (info.param.eachThread ? "_each_thread" : "");
}

Mode mode = {1, false};

class Walk : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override { mode = GetParam(); }
  void TearDown() override { mode = {1, false}; }
  bool helpers() const { return GetParam().threads > 1; }
  // The visits come in no order, from several threads.
  bool noOrder() const { return GetParam().eachThread; }
};

INSTANTIATE_TEST_SUITE_P(Modes, Walk,
                         ::testing::Values(Mode{1, false}, Mode{1, true},
                                           Mode{4, false}, Mode{4, true},
                                           Mode{4, true, true}),
                         modeName);

// With eachThread, `visitor` is called under a lock of its own.
WalkResult walkAs(const base::Context& ctx, const Tools& tools,
                  std::string_view root, base::Clock::duration limit,
                  const Visitor& visitor) {
  if (!mode.eachThread)
    return walk(ctx, tools, root, limit, visitor,
                WalkPlan{mode.threads, mode.fileStatus});
  std::mutex one;
  std::vector<Visitor> each(
      static_cast<size_t>(mode.threads),
      [&](std::string_view abs, std::string_view rel, Entry& e) {
        std::lock_guard<std::mutex> lock(one);
        return visitor(abs, rel, e);
      });
  return walkEachThread(ctx, tools, root, limit, each);
}

Trace trace(const Tools& tools, const std::string& root,
            const base::Context& ctx = base::Context(),
            base::Clock::duration limit = kWalkLimit) {
  Trace t;
  t.result = walkAs(ctx, tools, root, limit,
                    [&t](std::string_view, std::string_view rel, Entry& e) {
                      t.visited.push_back(shown(rel, e));
                      return Visit::goOn;
                    });
  if (mode.eachThread) {
    auto path = [](const std::string& v) {
      return std::string_view(v).substr(
          0, v.ends_with('/') ? v.size() - 1 : v.size());
    };
    std::sort(t.visited.begin(), t.visited.end(),
              [&](const std::string& a, const std::string& b) {
                return walkOrderLess(path(a), path(b));
              });
  }
  return t;
}

TEST_P(Walk, DepthFirstInByteOrderOfNames) {
  TempHome h;
  for (const char* f :
       {"b", "a/y", "a/x", "B", "\xC3\xA9", "Z", "a/sub/1", "a b", "a.txt",
        // Alike in their first eight bytes, or shorter than eight.
        "report-2025", "report-2", "report-20", "report-\xC3\xA9", "report-",
        "report-\x7F"})
    h.file(f);
  h.dir("empty");
  Trace t = trace(toolsFor(h), h.home());
  EXPECT_EQ(t.visited, (Strings{"/", "B", "Z", "a/", "a/sub/", "a/sub/1", "a/x",
                                "a/y", "a b", "a.txt", "b", "empty/", "report-",
                                "report-2", "report-20", "report-2025",
                                "report-\x7F", "report-\xC3\xA9", "\xC3\xA9"}));
  EXPECT_TRUE(t.result.unreadable.empty());
  EXPECT_FALSE(t.result.stopped);
}

TEST_P(Walk, HandsOverPathsAndEntries) {
  TempHome h;
  h.file("Docs/Q3 Report.PDF", 1234, 1'700'000'000);
  Tools tools = toolsFor(h);
  std::vector<std::string> seen;
  walkAs(base::Context(), tools, h.path("Docs"), kWalkLimit,
         [&](std::string_view abs, std::string_view rel, Entry& e) {
           if (e.isDir()) {
             EXPECT_EQ(abs, h.path("Docs"));
             EXPECT_EQ(rel, "Docs");
             EXPECT_EQ(e.name(), "Docs");
             EXPECT_TRUE(e.status().ok());
             EXPECT_TRUE(e.status().value().isDir);
             return Visit::goOn;
           }
           seen.push_back(std::string(abs));
           EXPECT_EQ(rel, "Docs/Q3 Report.PDF");
           EXPECT_EQ(e.name(), "Q3 Report.PDF");
           EXPECT_EQ(e.lowerName(), "q3 report.pdf");
           EXPECT_FALSE(e.isLink());
           const auto& st = e.status();
           EXPECT_EQ(&st, &e.status());  // read once, then kept
           EXPECT_EQ(st.value().size, 1234);
           EXPECT_EQ(st.value().mtimeSec, 1'700'000'000);
           return Visit::goOn;
         });
  EXPECT_EQ(seen, (Strings{h.path("Docs/Q3 Report.PDF")}));
}

TEST_P(Walk, KeepsOutOfProtectedPlaces) {
  TempHome h;
  for (const char* f :
       {"Library/Caches/x", ".ssh/id_rsa", "project/.env", "project/.env.local",
        "certs/server.PEM", "certs/README.md", "Library2/x", ".config/gh/hosts",
        ".config/git/config", "x/tdata/y", "AppData/Roaming/Mozilla/p",
        "AppData/Roaming/Other", "Settings/VostrelConnect/config.json"})
    h.file(f);
  h.locked("Library/Locked");  // protected: never even tried
  Tools tools = toolsFor(h);
  tools.policy = paths::Policy({"Settings/VostrelConnect"});
  Trace t = trace(tools, h.home());
  EXPECT_EQ(
      t.visited,
      (Strings{"/", ".config/", ".config/git/", ".config/git/config",
               "AppData/", "AppData/Roaming/", "AppData/Roaming/Other",
               "Library2/", "Library2/x", "Settings/", "certs/",
               "certs/README.md", "project/", "project/.env.local", "x/"}));
  EXPECT_TRUE(t.result.unreadable.empty());
  // A protected root is not walked at all.
  EXPECT_TRUE(trace(tools, h.path(".ssh")).visited.empty());
}

// A protected folder named in one form is kept out of in the form the disk
// stores, and the walk hands over names in that stored form.
TEST_P(Walk, ProtectedPlaceStoredInAnotherFormIsSkipped) {
  if (noOrder()) GTEST_SKIP() << "visits in walk order";
  TempHome h;
  h.file("Настрои\u0306ки/Агент/config.json");
  h.file("Настрои\u0306ки/Заметки.txt");
  Tools tools = toolsFor(h);
  tools.policy = paths::Policy({"Настройки/Агент"});
  std::vector<std::string> lowerNames;
  Trace t;
  t.result = walkAs(base::Context(), tools, h.home(), kWalkLimit,
                    [&](std::string_view, std::string_view rel, Entry& e) {
                      t.visited.push_back(shown(rel, e));
                      lowerNames.emplace_back(e.lowerName());
                      return Visit::goOn;
                    });
  EXPECT_EQ(t.visited,
            (Strings{"/", "Настрои\u0306ки/", "Настрои\u0306ки/Заметки.txt"}));
  EXPECT_EQ(lowerNames[1], "настройки");
  EXPECT_EQ(lowerNames[2], "заметки.txt");
}

TEST_P(Walk, NeverFollowsOrReportsLinks) {
  TempHome h;
  h.file("Documents/a.txt");
  h.outsideFile("secret.txt");
  h.link("to-file", h.path("Documents/a.txt"));
  h.link("to-folder", "Documents");
  h.link("to-outside-file", h.root() + "/outside/secret.txt");
  h.link("to-outside-folder", h.root() + "/outside");
  h.link("dangling", "nowhere");
  h.link("loop", ".");
  Trace t = trace(toolsFor(h), h.home());
  EXPECT_EQ(t.visited, (Strings{"/", "Documents/", "Documents/a.txt"}));
  // A root that is itself a link is not followed either.
  EXPECT_TRUE(trace(toolsFor(h), h.path("to-folder")).visited.empty());
}

TEST_P(Walk, FolderSwappedForALinkLeadsNowhere) {
  // Helpers may have read the folder before it was swapped: then it was
  // the home's own folder, and its contents are visited.
  if (helpers()) GTEST_SKIP() << "read ahead before the swap";
  if (noOrder()) GTEST_SKIP() << "visits in walk order";
  TempHome h;
  h.file("a/1");
  h.file("a/b/inside");
  h.outsideFile("secret.txt");
  Tools tools = toolsFor(h);
  std::vector<std::string> seen;
  walkAs(base::Context(), tools, h.home(), kWalkLimit,
         [&](std::string_view, std::string_view rel, Entry&) {
           seen.emplace_back(rel);
           if (rel == "a/1") {
             // "a/b" was listed as a folder; make it a link to the outside.
             std::filesystem::remove_all(h.path("a/b"));
             EXPECT_EQ(::symlink((h.root() + "/outside").c_str(),
                                 h.path("a/b").c_str()),
                       0);
           }
           return Visit::goOn;
         });
  EXPECT_EQ(seen, (Strings{"", "a", "a/1"}));
}

// The root's path was checked before the walk; a folder on it that is a link
// by the time the walk starts leads nowhere.
TEST_P(Walk, RootReachedThroughALinkIsNotWalked) {
  TempHome h;
  h.file("a/b/inside");
  h.outsideFile("b/secret");
  h.file(".ssh/b/config");
  h.link("out", h.root() + "/outside");
  h.link("keys", ".ssh");
  h.link("a/again", ".");
  for (const char* root : {"out/b", "keys/b", "a/again/b", "out/b/secret"}) {
    SCOPED_TRACE(root);
    Trace t = trace(toolsFor(h), h.path(root));
    EXPECT_TRUE(t.visited.empty());
    EXPECT_EQ(t.result.unreadable, (Strings{root}));
  }
  EXPECT_EQ(trace(toolsFor(h), h.path("a/b")).visited,
            (Strings{"a/b/", "a/b/inside"}));
}

TEST_P(Walk, VisitorSkipsAndStops) {
  if (noOrder()) GTEST_SKIP() << "visits in walk order";
  TempHome h;
  for (const char* f : {"a/1", "a/2", "b/1", "b/2", "b/3", "c/1"}) h.file(f);
  Tools tools = toolsFor(h);
  auto run = [&](const std::string& at, Visit answer) {
    Trace t;
    t.result = walkAs(base::Context(), tools, h.home(), kWalkLimit,
                      [&](std::string_view, std::string_view rel, Entry& e) {
                        t.visited.push_back(shown(rel, e));
                        return rel == at ? answer : Visit::goOn;
                      });
    return t;
  };
  // A skipped folder's contents are passed over.
  EXPECT_EQ(run("a", Visit::skip).visited,
            (Strings{"/", "a/", "b/", "b/1", "b/2", "b/3", "c/", "c/1"}));
  // After a skipped file, the rest of its folder is.
  EXPECT_EQ(run("b/1", Visit::skip).visited,
            (Strings{"/", "a/", "a/1", "a/2", "b/", "b/1", "c/", "c/1"}));
  Trace stopped = run("b/2", Visit::stop);
  EXPECT_EQ(stopped.visited,
            (Strings{"/", "a/", "a/1", "a/2", "b/", "b/1", "b/2"}));
  EXPECT_FALSE(stopped.result.stopped);  // the visitor's stop is no time-out
  // Skipping the root visits nothing else.
  EXPECT_EQ(run("", Visit::skip).visited, (Strings{"/"}));
}

TEST_P(Walk, EndedContextVisitsNothing) {
  TempHome h;
  h.file("a");
  base::CancelSource source{base::Context()};
  source.cancel();
  Trace t = trace(toolsFor(h), h.home(), source.context());
  EXPECT_TRUE(t.visited.empty());
  EXPECT_TRUE(t.result.stopped);
  EXPECT_TRUE(t.result.unreadable.empty());
  // A time limit that has passed does the same.
  Trace late =
      trace(toolsFor(h), h.home(), base::Context(), -std::chrono::seconds(1));
  EXPECT_TRUE(late.visited.empty());
  EXPECT_TRUE(late.result.stopped);
}

TEST_P(Walk, CancelledMidWalkEndsAtTheNextEntry) {
  if (noOrder()) GTEST_SKIP() << "visits in walk order";
  TempHome h;
  for (const char* f : {"a/1", "a/2", "b/1"}) h.file(f);
  base::CancelSource source{base::Context()};
  std::vector<std::string> seen;
  WalkResult r = walkAs(source.context(), toolsFor(h), h.home(), kWalkLimit,
                        [&](std::string_view, std::string_view rel, Entry&) {
                          seen.emplace_back(rel);
                          if (rel == "a/1") source.cancel();
                          return Visit::goOn;
                        });
  EXPECT_EQ(seen, (Strings{"", "a", "a/1"}));
  EXPECT_TRUE(r.stopped);
}

TEST_P(Walk, TimeLimitEndsTheWalk) {
  if (noOrder()) GTEST_SKIP() << "visits in walk order";
  TempHome h;
  for (const char* f : {"a/1", "a/2", "b/1"}) h.file(f);
  // Long enough that a busy machine reaches "a/1" within it.
  constexpr auto kLimit = std::chrono::milliseconds(300);
  const auto start = base::Clock::now();
  std::vector<std::string> seen;
  WalkResult r = walkAs(base::Context(), toolsFor(h), h.home(), kLimit,
                        [&](std::string_view, std::string_view rel, Entry&) {
                          seen.emplace_back(rel);
                          if (rel == "a/1") {
                            // Let the limit pass while this entry is handled.
                            std::this_thread::sleep_until(start + 2 * kLimit);
                          }
                          return Visit::goOn;
                        });
  EXPECT_EQ(seen, (Strings{"", "a", "a/1"}));
  EXPECT_TRUE(r.stopped);
}

TEST_P(Walk, RootThatCannotBeExamined) {
  TempHome h;
  h.dir("Documents");
  Trace missing = trace(toolsFor(h), h.path("Documents/nope"));
  EXPECT_TRUE(missing.visited.empty());
  EXPECT_EQ(missing.result.unreadable, (Strings{"Documents/nope"}));
  EXPECT_FALSE(missing.result.stopped);

  Tools gone = toolsFor(h);
  gone.home = h.path("no-such-home");
  EXPECT_EQ(trace(gone, gone.home).result.unreadable, (Strings{""}));
  // A root outside the home folder is nobody's business.
  Trace outside = trace(toolsFor(h), h.root() + "/outside");
  EXPECT_TRUE(outside.visited.empty());
  EXPECT_TRUE(outside.result.unreadable.empty());
}

TEST_P(Walk, RootThatIsAFile) {
  TempHome h;
  h.file("Documents/a.txt");
  EXPECT_EQ(trace(toolsFor(h), h.path("Documents/a.txt")).visited,
            (Strings{"Documents/a.txt"}));
}

TEST_P(Walk, OddNamesArePassedAsTheyAre) {
  TempHome h;
  const std::string odd[] = {"line\nbreak", "bad\xFF\xFEutf8", "tab\there",
                             " lead",
                             "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82"};
  for (const auto& name : odd) h.file("d/" + name);
  Trace t = trace(toolsFor(h), h.home());
  ASSERT_EQ(t.visited.size(), 7u);
  EXPECT_EQ(t.visited[2], "d/ lead");
  EXPECT_EQ(t.visited[3], "d/bad\xFF\xFEutf8");
  EXPECT_EQ(t.visited[4], "d/line\nbreak");
}

// Root may read any folder, so these run as an unprivileged user.
TEST_P(Walk, UnreadableFoldersAreVisitedThenListed) {
  TempHome h;
  h.file("a/1");
  h.file("locked/hidden");
  h.locked("locked");
  h.file("z");
  Tools tools = toolsFor(h);
  Trace t = Trace::decode(platform::testing::runUnprivileged([&](int fd) {
    platform::testing::writeAll(fd, trace(tools, h.home()).encode());
  }));
  EXPECT_EQ(t.visited, (Strings{"/", "a/", "a/1", "locked/", "z"}));
  EXPECT_EQ(t.result.unreadable, (Strings{"locked"}));
  EXPECT_FALSE(t.result.stopped);

  Trace root = Trace::decode(platform::testing::runUnprivileged([&](int fd) {
    platform::testing::writeAll(fd, trace(tools, h.path("locked")).encode());
  }));
  EXPECT_EQ(root.visited, (Strings{"locked/"}));
  EXPECT_EQ(root.result.unreadable, (Strings{"locked"}));
}

TEST_P(Walk, ListsAtMostTwentyUnreadableFolders) {
  TempHome h;
  std::vector<std::string> want;
  for (int i = 0; i < 25; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "d%02d", i);
    h.locked(name);
    if (i < 20) want.push_back(name);
  }
  Tools tools = toolsFor(h);
  Trace t = Trace::decode(platform::testing::runUnprivileged([&](int fd) {
    platform::testing::writeAll(fd, trace(tools, h.home()).encode());
  }));
  EXPECT_EQ(t.visited.size(), 26u);
  EXPECT_EQ(t.result.unreadable, want);
}

TEST_P(Walk, OtherDevicesAreSkipped) {
  TempHome h;
  h.file("top.txt");
  h.file("sub/inner/deeper.txt");
  Tools tools = toolsFor(h);
  // The home folder on another device than it was at start: its files are
  // visited, its folders not, and each is named.
  tools.homeDev = os::homeDev(h.home()) + 1;
  Trace t = trace(tools, h.home());
  EXPECT_EQ(t.visited, (Strings{"/", "top.txt"}));
  EXPECT_EQ(t.result.otherDisks, (Strings{"sub"}));
  EXPECT_TRUE(t.result.unreadable.empty());
  // A root below the home folder on another device, or reached through a
  // folder on one: nothing of it is visited.
  for (const char* root : {"sub", "sub/inner", "sub/inner/deeper.txt"}) {
    SCOPED_TRACE(root);
    t = trace(tools, h.path(root));
    EXPECT_EQ(t.visited, Strings{});
    EXPECT_EQ(t.result.otherDisks, (Strings{root}));
    EXPECT_TRUE(t.result.unreadable.empty());
  }
  // Without a device number nothing is skipped for its device.
  tools.homeDev = 0;
  t = trace(tools, h.home());
  EXPECT_EQ(t.visited, (Strings{"/", "sub/", "sub/inner/",
                                "sub/inner/deeper.txt", "top.txt"}));
  EXPECT_TRUE(t.result.otherDisks.empty());
  EXPECT_EQ(trace(tools, h.path("sub/inner")).visited,
            (Strings{"sub/inner/", "sub/inner/deeper.txt"}));
}

// /dev and /dev/shm are different file systems on most Linux systems: the
// closest thing to a disk mounted in a folder of the home that a test can
// get without mounting one.
bool shmIsAnotherDisk() {
  struct stat dev, shm;
  return ::stat("/dev", &dev) == 0 && ::stat("/dev/shm", &shm) == 0 &&
         dev.st_dev != shm.st_dev && S_ISDIR(shm.st_mode);
}

Tools devAsHome() {
  Tools tools;
  tools.home = "/dev";
  tools.homeDev = os::homeDev("/dev");
  return tools;
}

TEST_P(Walk, MountedFolderIsSkippedWithItsContents) {
  if (!shmIsAnotherDisk())
    GTEST_SKIP() << "no folder on another device under /dev";
  Tools tools = devAsHome();
  bool sawShm = false, sawOther = false;
  walkAs(base::Context(), tools, "/dev", kWalkLimit,
         [&](std::string_view, std::string_view rel, Entry&) {
           sawShm = sawShm || rel == "shm" || rel.starts_with("shm/");
           sawOther = sawOther || rel == "null";
           return Visit::goOn;
         });
  EXPECT_FALSE(sawShm);
  EXPECT_TRUE(sawOther);

  // Named as another disk, by both walks; a search rooted there, or in a
  // folder below it, sees nothing of it.
  for (int cores : {1, 8}) {
    SCOPED_TRACE(cores);
    tools.walkThreads = cores;
    const std::string doc =
        diskUsage(base::Context(), tools, 1).content.at(0).text;
    EXPECT_NE(doc.find("\"shm (another disk)\""), std::string::npos) << doc;
  }
  char below[] = "/dev/shm/walk-test-XXXXXX";
  const bool made = ::mkdtemp(below) != nullptr;
  for (std::string root : {"/dev/shm", made ? below : "/dev/shm"}) {
    SCOPED_TRACE(root);
    Trace t = trace(tools, root);
    EXPECT_EQ(t.visited, Strings{});
    EXPECT_EQ(t.result.otherDisks, (Strings{root.substr(5)}));
  }
  if (made) ::rmdir(below);
}

// Where the system can't tell mounts apart (macOS), each folder's device is
// tested before the folder is opened, since a network share that no longer
// answers holds the open: a folder on another device is never opened, and
// both walks name it as another disk. The rest is walked as ever.
TEST_P(Walk, DeviceFirstNeverOpensAFolderOnAnotherDevice) {
  std::atomic<int> opens{0}, shmOpens{0};
  auto counted = [&](Tools tools) {
    tools.deviceFirstOpen = [&](int base, std::string_view rel) {
      ++opens;
      if (rel == "shm" || rel.starts_with("shm/")) ++shmOpens;
      return openFolderBeneath(base, rel);
    };
    return tools;
  };
  TempHome h;
  h.file("top.txt");
  h.file("sub/inner/deeper.txt");
  h.file("sub/b.txt");
  const Tools plain = toolsFor(h);
  const Tools first = counted(plain);
  EXPECT_EQ(trace(first, h.home()).visited, trace(plain, h.home()).visited);
  EXPECT_EQ(opens.load(), 2);  // sub and sub/inner
  for (Tools tools : {plain, first}) {
    for (int cores : {1, 8}) {
      SCOPED_TRACE(cores);
      tools.walkThreads = cores;
      opens = 0;
      const std::string doc =
          diskUsage(base::Context(), tools, 5).content.at(0).text;
      EXPECT_EQ(doc, diskUsage(base::Context(), plain, 5).content.at(0).text);
      EXPECT_EQ(opens.load(), tools.deviceFirstOpen ? 2 : 0);
    }
  }

  if (!shmIsAnotherDisk())
    GTEST_SKIP() << "no folder on another device under /dev";
  Tools tools = counted(devAsHome());
  for (int cores : {1, 8}) {
    SCOPED_TRACE(cores);
    tools.walkThreads = cores;
    opens = shmOpens = 0;
    const std::string doc =
        diskUsage(base::Context(), tools, 1).content.at(0).text;
    EXPECT_NE(doc.find("\"shm (another disk)\""), std::string::npos) << doc;
    EXPECT_EQ(shmOpens.load(), 0);
  }
}

// A mount point on the system's list of mounts is skipped before its status
// is read, since that reads the mounted file system: on a network share that
// no longer answers it waits without limit. It is never opened, both walks
// name it as another disk, and a root in it is not looked at. Here the list
// names a plain folder, on the home folder's device.
TEST_P(Walk, DeviceFirstSkipsTheListedMountPointsUnread) {
  TempHome h;
  h.file("top.txt");
  h.file("sub/inner/deeper.txt");
  h.file("other/kept.txt", 5000);
  std::atomic<int> opens{0}, subOpens{0};
  Tools tools = toolsFor(h);
  tools.deviceFirstOpen = [&](int base, std::string_view rel) {
    ++opens;
    if (rel == "sub" || rel.starts_with("sub/")) ++subOpens;
    return openFolderBeneath(base, rel);
  };
  tools.mountPoints = [](const std::string&) {
    return os::MountPoints{"sub", "other/gone"};
  };
  Trace t = trace(tools, h.home());
  EXPECT_EQ(t.visited, (Strings{"/", "other/", "other/kept.txt", "top.txt"}));
  EXPECT_EQ(t.result.otherDisks, (Strings{"sub"}));
  EXPECT_EQ(opens.load(), 1);  // other
  for (const char* root : {"sub", "sub/inner", "sub/inner/deeper.txt"}) {
    SCOPED_TRACE(root);
    t = trace(tools, h.path(root));
    EXPECT_EQ(t.visited, Strings{});
    EXPECT_EQ(t.result.otherDisks, (Strings{root}));
  }
  for (int cores : {1, 8}) {
    SCOPED_TRACE(cores);
    tools.walkThreads = cores;
    const std::string doc =
        diskUsage(base::Context(), tools, 5).content.at(0).text;
    EXPECT_NE(doc.find("\"sub (another disk)\""), std::string::npos) << doc;
    EXPECT_NE(doc.find("\"other/kept.txt\""), std::string::npos) << doc;
  }
  EXPECT_EQ(subOpens.load(), 0);

  // Where the system tells mounts apart, the list is not asked for.
  if (os::mountOf(AT_FDCWD, h.home().c_str()) == 0) return;
  tools.deviceFirstOpen = nullptr;
  tools.mountPoints = [](const std::string&) -> os::MountPoints {
    ADD_FAILURE() << "the mount list was taken";
    return {};
  };
  EXPECT_EQ(trace(tools, h.home()).visited,
            (Strings{"/", "other/", "other/kept.txt", "sub/", "sub/inner/",
                     "sub/inner/deeper.txt", "top.txt"}));
}

std::string chain(int levels) {
  std::string rel;
  for (int i = 0; i < levels; ++i) rel += i == 0 ? "d" : "/d";
  return rel;
}

void makeChain(const TempHome& h, int levels) {
  int fd = ::open(h.home().c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < levels && fd >= 0; ++i) {
    ::mkdirat(fd, "d", 0755);
    int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  if (fd >= 0) ::close(fd);
}

TEST_P(Walk, DeepTreeStopsAtTheOpenFolderLimit) {
  TempHome h;
  makeChain(h, kMaxOpenFolders + 40);
  Trace t = trace(toolsFor(h), h.home());
  // The folder at depth kMaxOpenFolders is seen but not opened.
  EXPECT_EQ(t.visited.size(), static_cast<size_t>(kMaxOpenFolders) + 1);
  EXPECT_EQ(t.visited.back(), chain(kMaxOpenFolders) + "/");
  EXPECT_EQ(t.result.unreadable, (Strings{chain(kMaxOpenFolders)}));
  EXPECT_FALSE(t.result.stopped);
}

TEST_P(Walk, TreeDeeperThanTheDescriptorLimit) {
#ifdef VC_SANITIZE_UNDEFINED
  GTEST_SKIP() << "UBSan tests an object readable through a pipe, and this "
                  "walk leaves no descriptor for one";
#endif
  TempHome h;
  makeChain(h, 200);
  Tools tools = toolsFor(h);
  Trace t = Trace::decode(platform::testing::runUnprivileged([&](int fd) {
    rlimit few{24, 24};
    if (::setrlimit(RLIMIT_NOFILE, &few) != 0) ::_exit(4);
    platform::testing::writeAll(fd, trace(tools, h.home()).encode());
  }));
  ASSERT_EQ(t.result.unreadable.size(), 1u);
  // Each thread of walkEachThread holds a folder or two, not one per level:
  // it reaches the depth limit first.
  EXPECT_LT(t.visited.size(), noOrder() ? kMaxOpenFolders + 2u : 30u);
  EXPECT_EQ(t.visited.back(), t.result.unreadable[0] + "/");
}

}  // namespace
}  // namespace tools
