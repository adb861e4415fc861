#include "client/tools/consent_open.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/unique_fd.h"
#include "client/os/device.h"
#include "client/tools/builtin.h"
#include "client/tools/testing/consent_gate.h"
#include "client/tools/testing/temp_home.h"

namespace tools {

using base::UniqueFd;

namespace {

using namespace std::chrono_literals;
using testing::TempHome;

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

TEST(OpenWithin, GivesWhatTheOpenGave) {
  TempHome h;
  h.dir("Documents");
  std::string home = h.path("");
  int fd = openWithin(base::Context(), base::Clock::now() + 10s, [home] {
    return ::open((home + "/Documents").c_str(), O_RDONLY | O_DIRECTORY);
  });
  ASSERT_GE(fd, 0);
  ::close(fd);
  errno = 0;
  EXPECT_EQ(openWithin(base::Context(), base::Clock::now() + 10s,
                       [home] {
                         return ::open((home + "/missing").c_str(), O_RDONLY);
                       }),
            -1);
  EXPECT_EQ(errno, ENOENT);
}

// Opening a FIFO for reading waits for a writer, as opening a guarded folder
// waits for the person's answer.
class BlockedOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    fifo_ = h_.path("fifo");
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    signal(SIGPIPE, SIG_IGN);
  }
  int open(const base::Context& ctx, base::Clock::time_point deadline) {
    return openWithin(ctx, deadline, [path = fifo_] {
      return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    });
  }
  // Plays the person who answers at last: the waiting open returns, and the
  // descriptor it gives is closed since nobody waits for it any more, so a
  // write then finds no reader.
  void answerAndSeeItClosed() {
    int w = ::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(w, 0);
    bool closed = false;
    for (auto until = base::Clock::now() + 10s;
         !closed && base::Clock::now() < until;
         std::this_thread::sleep_for(5ms))
      closed = ::write(w, "x", 1) < 0 && errno == EPIPE;
    ::close(w);
    EXPECT_TRUE(closed) << "the late descriptor stayed open";
  }

  TempHome h_;
  std::string fifo_;
};

TEST_F(BlockedOpen, EndsAtTheDeadline) {
  auto start = base::Clock::now();
  errno = 0;
  EXPECT_EQ(open(base::Context(), start + 200ms), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
  auto took = base::Clock::now() - start;
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, 5s);
  answerAndSeeItClosed();
}

TEST_F(BlockedOpen, EndsWithTheContext) {
  base::CancelSource call{base::Context()};
  std::thread cancel([&call] {
    std::this_thread::sleep_for(100ms);
    call.cancel();
  });
  auto start = base::Clock::now();
  EXPECT_EQ(open(call.context(), start + 60s), -1);
  EXPECT_LT(base::Clock::now() - start, 5s);
  cancel.join();
  answerAndSeeItClosed();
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
    tools.homeDev = osprobe::homeDev(h.home());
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
  std::vector<int> errs(3, 0);
  const char* rels[] = {"Documents/a", "Documents/b/c", "Documents"};
  for (int i = 0; i < 3; ++i)
    calls.emplace_back([&, i] {
      errno = 0;
      EXPECT_EQ(opens.open(base::Context(), base::Clock::now() + 300ms,
                           home.get(), rels[i]),
                -1);
      errs[i] = errno;
    });
  for (std::thread& t : calls) t.join();
  EXPECT_EQ(errs, (std::vector<int>{ETIMEDOUT, ETIMEDOUT, ETIMEDOUT}));
  EXPECT_EQ(gate.started(), 1);
  // A folder that is not guarded opens at once meanwhile.
  int fd = opens.open(base::Context(), base::Clock::now() + 10s, home.get(),
                      "Pictures");
  EXPECT_GE(fd, 0);
  ::close(fd);

  gate.answer();
  fd = opens.open(base::Context(), base::Clock::now() + 10s, home.get(),
                  "Documents/b/c");
  EXPECT_GE(fd, 0);
  ::close(fd);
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
      EXPECT_EQ(opens.open(base::Context(), base::Clock::now() + 300ms,
                           home.get(), rel),
                -1);
    });
  for (std::thread& t : calls) t.join();
  EXPECT_EQ(gate.started(), static_cast<int>(kMaxPendingConsentOpens));
  EXPECT_EQ(opens.pending(), kMaxPendingConsentOpens);
}

}  // namespace
}  // namespace tools
