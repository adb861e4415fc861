#include "client/tools/consent_open.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/testing/failing_new.h"
#include "base/unique_fd.h"
#include "client/os/device.h"
#include "client/tools/dispatcher.h"
#include "client/tools/find_files.h"
#include "client/tools/testing/consent_gate.h"
#include "platform/fs/beneath.h"
#include "platform/fs/testing/temp_home.h"

namespace tools {

using base::UniqueFd;

namespace {

using namespace std::chrono_literals;
using platform::testing::TempHome;

TEST(MayAskConsent, TheGuardedFoldersAndWhatIsInThem) {
  const struct {
    const char* normRel;
    bool want;
  } cases[] = {
      {"desktop", true},
      {"documents", true},
      {"downloads", true},
      {"documents/projects/x", true},
      {"", false},
      {"documentsx", false},
      {"library/documents", false},
      {"pictures", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mayAskConsent(c.normRel), c.want) << c.normRel;
}

// A search that starts in a guarded folder while the system's question waits:
// each call ends within its own time and says that the search stopped early
// as well as that the folder could not be read, and all of them together
// leave one open waiting, not one each. Nothing in the folder is looked at
// before the answer, not even whether the folder searched exists. Once the
// person has answered, the folder is searched.
TEST(ConsentOpens, SearchesWaitingForTheQuestionShareOneOpen) {
  struct Case {
    const char* folder;
    const char* answered;  // in the document once the person has answered
  };
  for (const Case& c : {Case{"Documents", "Documents/x/a.txt"},
                        Case{"Documents/x", "Documents/x/a.txt"},
                        Case{"~/Documents/gone", "no such file"}}) {
    SCOPED_TRACE(c.folder);
    TempHome h;
    h.file("Documents/x/a.txt");
    testing::ConsentGate gate;
    Tools tools;
    tools.home = h.home();
    tools.homeDev = os::homeDev(h.home());
    tools.consent = std::make_shared<ConsentOpens>(gate.open());
    findArgs args;
    args.folder = c.folder;
    const std::string shown = paths::givenRel(tools.home, c.folder).path;

    std::vector<std::string> texts(6);
    std::vector<std::thread> calls;
    for (std::string& text : texts)
      calls.emplace_back([&tools, &args, &text] {
        base::CancelSource call(base::Context(), 300ms);
        text = findFiles(call.context(), tools, args).content.at(0).text;
      });
    for (std::thread& t : calls) t.join();
    for (const std::string& text : texts) {
      EXPECT_NE(text.find("\"search_incomplete\""), std::string::npos) << text;
      EXPECT_NE(
          text.find("\"folders_not_readable\": [\n  \"" + shown + "\"\n ]"),
          std::string::npos)
          << text;
    }
    EXPECT_EQ(gate.started(), 1);
    EXPECT_EQ(tools.consent->pending(), 1u);

    gate.answer();
    for (auto until = base::Clock::now() + 10s;
         tools.consent->pending() != 0 && base::Clock::now() < until;
         std::this_thread::sleep_for(5ms)) {
    }
    const std::string text =
        findFiles(base::Context(), tools, args).content.at(0).text;
    EXPECT_NE(text.find(c.answered), std::string::npos) << text;
    EXPECT_EQ(text.find("incomplete"), std::string::npos) << text;
  }
}

// Folders below one guarded folder wait for its one open; when too many
// folders wait at once, a call for one more waits for room within its own
// time, and starts no thread of its own.
TEST(ConsentOpens, OpensBelowAGuardedFolderWaitForItsOneOpen) {
  TempHome h;
  for (const char* d : {"Documents/a", "Documents/b/c", "Pictures"}) h.dir(d);
  testing::ConsentGate gate;
  ConsentOpens opens(gate.open());
  UniqueFd home(::open(h.home().c_str(), O_RDONLY | O_DIRECTORY));
  std::vector<std::thread> calls;
  std::vector<base::Error> errs(3);
  const char* rels[] = {"Documents/a", "Documents/b/c", "Documents"};
  for (int i = 0; i < 3; ++i)
    calls.emplace_back([&, i] {
      base::CancelSource wait(base::Context(), 300ms);
      auto fd = opens.open(wait.context(), home.get(), rels[i]);
      ASSERT_FALSE(fd.ok());
      errs[i] = fd.error();
    });
  for (std::thread& t : calls) t.join();
  EXPECT_EQ(errs, std::vector<base::Error>(3, base::Error::deadline()));
  EXPECT_EQ(gate.started(), 1);
  // A folder that is not guarded opens at once meanwhile.
  EXPECT_TRUE(opens.open(base::Context(), home.get(), "Pictures").ok());

  gate.answer();
  EXPECT_TRUE(opens.open(base::Context(), home.get(), "Documents/b/c").ok());
}

// A walk of the home folder that meets Documents while its question waits
// gives the folder a short share of its time, lists it as not readable and
// goes on: the folders after it, lower-case names included, are searched
// and counted, and the document says that the walk is incomplete. Each call
// waits its share for the one open, which goes on meanwhile; once the person
// has answered, the next call sees inside. Both walks: disk_usage on one
// thread and on several.
TEST(ConsentOpens, AWalkGoesOnPastAGuardedFolderThatWaits) {
  struct Case {
    const char* tool;
    int cores;
  };
  for (const Case& c :
       {Case{"find_files", 1}, Case{"disk_usage", 1}, Case{"disk_usage", 4}}) {
    SCOPED_TRACE(std::string(c.tool) + " " + std::to_string(c.cores));
    TempHome h;
    for (const char* f : {"Desktop/d.txt", "Documents/a.txt", "Pictures/p.txt",
                          "music/m.txt", "z.txt"})
      h.file(f);
    testing::ConsentGate gate;
    Tools tools;
    tools.home = h.home();
    tools.homeDev = os::homeDev(h.home());
    tools.walkThreads = c.cores;
    tools.consent = std::make_shared<ConsentOpens>(gate.open(), 200ms);
    for (int i = 0; i < 2; ++i) {
      // Well short of the walk's own limit: a walk that waits for the
      // question until its time is up ends here without the folders after
      // Documents.
      base::CancelSource callCtx(base::Context(), 10s);
      const std::string text =
          call(tools, callCtx.context(), c.tool, "{}").content.at(0).text;
      for (const char* f :
           {"Desktop/d.txt", "Pictures/p.txt", "music/m.txt", "z.txt"})
        EXPECT_NE(text.find("\"" + std::string(f) + "\""), std::string::npos)
            << f << "\n"
            << text;
      EXPECT_EQ(text.find("Documents/"), std::string::npos) << text;
      EXPECT_NE(text.find("\"folders_not_readable\": [\n  \"Documents\"\n ]"),
                std::string::npos)
          << text;
      EXPECT_NE(text.find("_incomplete\""), std::string::npos) << text;
    }
    EXPECT_EQ(gate.started(), 1);

    gate.answer();
    for (auto until = base::Clock::now() + 10s;
         tools.consent->pending() != 0 && base::Clock::now() < until;
         std::this_thread::sleep_for(5ms)) {
    }
    const std::string text =
        call(tools, base::Context(), c.tool, "{}").content.at(0).text;
    EXPECT_NE(text.find("\"Documents/a.txt\""), std::string::npos) << text;
    EXPECT_EQ(text.find("folders_not_readable"), std::string::npos) << text;
    EXPECT_EQ(text.find("incomplete"), std::string::npos) << text;
  }
}

// macOS compares names without case: the agent's `documents` and the
// listing's `Documents` are one folder with one question, so every spelling
// waits for one open, and spellings can't fill the limit. Each call still
// gets the folder it named: on a file system that tells case apart, such as
// this one, `documents` and `Documents` are two folders.
TEST(ConsentOpens, SpellingsOfAFolderWaitForOneOpen) {
  TempHome h;
  h.dir("Documents");
  h.dir("documents");
  testing::ConsentGate gate;
  ConsentOpens opens(gate.open());
  UniqueFd home(::open(h.home().c_str(), O_RDONLY | O_DIRECTORY));
  std::vector<std::string> spellings;
  for (unsigned upper = 0; upper < 2 * kMaxPendingConsentOpens; ++upper) {
    std::string s = "documents";
    for (size_t i = 0; i < s.size(); ++i)
      if (upper & (1u << i)) s[i] = static_cast<char>(std::toupper(s[i]));
    spellings.push_back(s);
  }
  std::vector<std::thread> calls;
  for (const std::string& rel : spellings)
    calls.emplace_back([&opens, &home, &rel] {
      base::CancelSource wait(base::Context(), 300ms);
      auto fd = opens.open(wait.context(), home.get(), rel);
      ASSERT_FALSE(fd.ok());
      EXPECT_EQ(fd.error(), base::Error::deadline());
    });
  for (std::thread& t : calls) t.join();
  calls.clear();
  EXPECT_EQ(gate.started(), 1);
  EXPECT_EQ(opens.pending(), 1u);

  // Both wait for the open still pending, and get their own folder once it
  // returns, whichever spelling it was made for.
  std::vector<std::string> rels = {"Documents", "documents"};
  std::vector<UniqueFd> fds(rels.size());
  for (size_t i = 0; i < rels.size(); ++i)
    calls.emplace_back([&, i] {
      auto fd = opens.open(base::Context(), home.get(), rels[i]);
      if (fd.ok()) fds[i] = std::move(fd).value();
    });
  // Answered once both wait for the open still pending: a call that came
  // later would open on its own, and the test would prove nothing.
  for (auto until = base::Clock::now() + 10s;
       opens.waiting() < rels.size() && base::Clock::now() < until;
       std::this_thread::sleep_for(1ms)) {
  }
  ASSERT_EQ(opens.waiting(), rels.size());
  gate.answer();
  for (std::thread& t : calls) t.join();
  for (size_t i = 0; i < rels.size(); ++i) {
    SCOPED_TRACE(rels[i]);
    ASSERT_TRUE(fds[i]);
    struct stat opened, named;
    ASSERT_EQ(::fstat(fds[i].get(), &opened), 0);
    ASSERT_EQ(::stat(h.path(rels[i]).c_str(), &named), 0);
    EXPECT_EQ(opened.st_ino, named.st_ino);
  }
}

// Whatever keeps the opening thread from starting, a lack of memory
// included, the folder is not left marked as pending: later calls open it
// rather than wait out their time. Every allocation of the open fails in
// turn.
TEST(ConsentOpens, AnOpenThatFailsToStartLeavesNothingPending) {
  TempHome h;
  h.dir("Documents");
  ConsentOpens opens;
  UniqueFd home(::open(h.home().c_str(), O_RDONLY | O_DIRECTORY));
  bool failed = true;
  for (long n = 0; failed && n < 1000; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    base::CancelSource wait(base::Context(), 10s);
    failed = false;
    base::setAllocationsBeforeFailure(n);
    try {
      // The descriptor, if any, is closed at once.
      (void)opens.open(wait.context(), home.get(), "Documents");
    } catch (const std::bad_alloc&) {
      failed = true;
    }
    base::setAllocationsBeforeFailure(-1);
    for (auto until = base::Clock::now() + 10s;
         opens.pending() != 0 && base::Clock::now() < until;
         std::this_thread::sleep_for(1ms)) {
    }
    ASSERT_EQ(opens.pending(), 0u);
    EXPECT_TRUE(opens.open(base::Context(), home.get(), "Documents").ok());
  }
  EXPECT_FALSE(failed) << "the open never got through";
}

// A lack of memory inside the open, on its own thread (the path it copies),
// fails that call with ENOMEM and leaves nothing pending: it never escapes
// the thread, which would end the program.
TEST(ConsentOpens, ALackOfMemoryInTheOpenFailsOnlyThatCall) {
  TempHome h;
  // Longer than a short string holds, so that copying it allocates.
  const std::string rel = "a folder named at more length than that";
  h.dir(rel);
  UniqueFd home(::open(h.home().c_str(), O_RDONLY | O_DIRECTORY));
  ConsentOpens opens([](int baseFd, std::string_view path) {
    base::setAllocationsBeforeFailure(0);
    return platform::openFolderBeneath(baseFd, path);
  });
  auto fd = opens.open(base::Context(), home.get(), rel);
  ASSERT_FALSE(fd.ok());
  EXPECT_EQ(fd.error().errnum, ENOMEM);
  EXPECT_EQ(opens.pending(), 0u);
}

TEST(ConsentOpens, NoMoreThanTheLimitOfFoldersWaitAtOnce) {
  TempHome h;
  std::vector<std::string> rels;
  for (size_t i = 0; i <= kMaxPendingConsentOpens; ++i) {
    rels.push_back("Documents" + std::to_string(i));
    h.dir(rels.back());
  }
  // Every open waits, as if each folder had its question.
  testing::ConsentGate gate("");
  ConsentOpens opens(gate.open());
  UniqueFd home(::open(h.home().c_str(), O_RDONLY | O_DIRECTORY));
  std::vector<std::thread> calls;
  for (const std::string& rel : rels)
    calls.emplace_back([&opens, &home, &rel] {
      base::CancelSource wait(base::Context(), 300ms);
      EXPECT_FALSE(opens.open(wait.context(), home.get(), rel).ok());
    });
  for (std::thread& t : calls) t.join();
  EXPECT_EQ(gate.started(), static_cast<int>(kMaxPendingConsentOpens));
  EXPECT_EQ(opens.pending(), kMaxPendingConsentOpens);
}

}  // namespace
}  // namespace tools
