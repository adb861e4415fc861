// The relay's human mode as a person trying the agent meets it: the examples
// its banner suggests work against the real agent, typed arguments are
// checked before anything is sent, and the agent's revoke is answered as the
// real relay answers it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "client/main/testing/agent_process.h"
#include "client/main/testing/relay_peer.h"

namespace {

using agent::testing::AgentOptions;
using agent::testing::AgentProcess;
using agent::testing::kTrashPrompt;
using agent::testing::TempDir;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kNewKeyBelow =
    "  Новый ключ ниже. Вставьте его в приложении Вострела вместо старого.\n";

// What the relay printed for one call: the line that names it, and the text.
struct Printed {
  std::string head;
  std::string body;
};

class HumanRelayTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(startRelay()); }

  // A new relay in human mode; the agent of an earlier one is ended.
  void startRelay(std::vector<std::string> extra = {}) {
    agent_.reset();
    calls_ = 0;
    AgentOptions o;
    o.program = "/usr/bin/python3";
    o.args = {VC_RELAY_SCRIPT, "--human", "--port", "0"};
    o.args.insert(o.args.end(), extra.begin(), extra.end());
    relay_ = std::make_unique<AgentProcess>(o);
    if (!relay_->waitForOutput("lists the commands.\n")) {
      if (relay_->output().find("No module named") != std::string::npos)
        GTEST_SKIP() << relay_->output();
      FAIL() << "no banner: " << relay_->output();
    }
    std::smatch m;
    std::string banner = relay_->output();
    ASSERT_TRUE(std::regex_search(
        banner, m, std::regex("wss?://127\\.0\\.0\\.1:\\d+/device")))
        << banner;
    url_ = m.str();
    // With TLS, the certificate file the agent is to trust.
    ca_.clear();
    if (std::regex_search(banner, m, std::regex("SSL_CERT_FILE=(\\S+) ")))
      ca_ = m[1].str();
  }

  void startAgent() {
    AgentOptions o;
    o.env = {{"HOME", home_.path()},
             {"XDG_CONFIG_HOME", ""},
             {"VOSTREL_CONNECT_URL", url_},
             {"SSL_CERT_FILE", ca_}};
    agent_ = std::make_unique<AgentProcess>(o);
    ASSERT_TRUE(relay_->waitForOutput("relay: hello from "))
        << relay_->output();
  }

  // The lines the banner gives as examples of what to type.
  std::vector<std::string> examples() const {
    std::string banner = relay_->output();
    std::vector<std::string> out;
    size_t at = banner.find("for example:\n");
    if (at == std::string::npos) return out;
    std::istringstream lines(banner.substr(at + 13));
    for (std::string line; std::getline(lines, line) && line.starts_with("  ");)
      out.push_back(line.substr(2));
    return out;
  }

  // Types a line at the relay's prompt, answers a question on the agent's
  // console with `answer`, and returns what the relay printed for the call.
  Printed type(const std::string& line, const std::string& answer = "n") {
    std::string rid = "r" + std::to_string(++calls_);
    size_t relayFrom = relay_->output().size();
    size_t agentFrom = agent_->output().size();
    relay_->sendLine(line);
    std::string head = "relay: " + rid + " ";
    bool answered = false;
    auto until = Clock::now() + 20s;
    while (!relay_->waitForOutput(head, 20ms, relayFrom)) {
      if (Clock::now() > until) {
        ADD_FAILURE() << "no result for " << line << "\n" << relay_->output();
        return {};
      }
      if (!answered && agent_->waitForOutput(kTrashPrompt, 0ms, agentFrom)) {
        agent_->sendLine(answer);
        answered = true;
      }
    }
    size_t start = relay_->output().find(head, relayFrom);
    // The text ends with an empty line.
    EXPECT_TRUE(relay_->waitForOutput("\n\n", 10s, start));
    std::string all = relay_->output();
    size_t eol = all.find('\n', start);
    size_t end = all.find("\n\n", eol);
    return {all.substr(start, eol - start), all.substr(eol + 1, end - eol)};
  }

  void makeFile(const std::string& rel, bool old = false) {
    std::filesystem::path p = home_.path() + "/" + rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "12345";
    if (old) {
      using namespace std::chrono;
      std::filesystem::last_write_time(
          p, std::filesystem::file_time_type::clock::now() - hours(24 * 400));
    }
  }

  TempDir home_;
  std::unique_ptr<AgentProcess> relay_;
  std::unique_ptr<AgentProcess> agent_;
  std::string url_;
  std::string ca_;
  int calls_ = 0;
};

// A made-up argument key is ignored by the agent without a word, so the
// examples are checked by their effect: an example without arguments must
// succeed, and leaving out any one of an example's arguments must change the
// answer. The home folder holds, for each argument of the examples, a file
// that the argument keeps out of the answer.
TEST_F(HumanRelayTest, BannerExamplesWorkAgainstTheAgent) {
  makeFile("Documents/report.pdf");
  makeFile("Documents/report-old.pdf", true);
  makeFile("Documents/notes.txt");
  makeFile("Projects/report.txt");
  makeFile("Downloads/old.zip");
  ASSERT_NO_FATAL_FAILURE(startAgent());

  std::vector<std::string> lines = examples();
  ASSERT_GE(lines.size(), 3u) << relay_->output();
  for (const std::string& example : lines) {
    SCOPED_TRACE(example);
    Printed got = type(example);
    ASSERT_FALSE(got.head.empty());
    size_t space = example.find(' ');
    if (space == std::string::npos) {
      EXPECT_EQ(got.head.find("ERROR"), std::string::npos) << got.body;
      EXPECT_TRUE(got.body.starts_with("{\n  \"")) << got.body;
      continue;
    }
    std::string tool = example.substr(0, space);
    auto args = json::parse(example.substr(space + 1));
    ASSERT_TRUE(args.ok() && args.value().is<json::Record>());
    const json::Record& members = args.value().as<json::Record>();
    for (size_t i = 0; i < members.size(); ++i) {
      json::Record fewer = members;
      fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(i));
      Printed without =
          type(tool + " " + json::writeCompact(json::Value(fewer)).value());
      EXPECT_NE(without.body, got.body) << "without " << members[i].first;
    }
  }
}

TEST_F(HumanRelayTest, ArgumentsAreCheckedAndABareNameSendsAnEmptyObject) {
  makeFile("Documents/report.pdf");
  ASSERT_NO_FATAL_FAILURE(startAgent());
  for (const char* bad : {"find_files {\"name\":\"*.pdf\",}",
                          "find_files *.pdf", "disk_usage {\"top\":NaN}"}) {
    size_t from = relay_->output().size();
    relay_->sendLine(bad);
    EXPECT_TRUE(relay_->waitForOutput(
        "relay: not sent: the arguments are not JSON: ", 10s, from))
        << bad;
  }
  // Nothing went out for those: the first call the agent answers is r1.
  Printed bare = type("find_files");
  EXPECT_EQ(bare.head.find("ERROR"), std::string::npos) << bare.body;
  EXPECT_NE(bare.body.find("\"path\": \"Documents/report.pdf\""),
            std::string::npos)
      << bare.body;
  EXPECT_TRUE(std::regex_match(bare.head,
                               std::regex("relay: r1 find_files: result after "
                                          "\\d+\\.\\d s")))
      << bare.head;

  // A name that is no tool goes out only as a call written out.
  Printed failed = type("call r2 nope {}");
  EXPECT_TRUE(failed.head.starts_with("relay: r2 nope: ERROR result after "))
      << failed.head;
  EXPECT_EQ(failed.body, "unknown tool: nope\n");
}

// What a person may type wrongly is answered at the prompt, and nothing is
// sent for it.
TEST_F(HumanRelayTest, WrongLinesGetTheirUsageAndNonToolsTheListOfTools) {
  makeFile("Documents/report.pdf");
  ASSERT_NO_FATAL_FAILURE(startAgent());
  const struct {
    const char* line;
    const char* answer;
  } cases[] = {
      {"refuse", "relay: usage: refuse STATUS [N]   (STATUS an HTTP status"},
      {"refuse x 2", "relay: usage: refuse STATUS [N]"},
      {"close soon", "relay: usage: close CODE [REASON]"},
      {"cancel", "relay: usage: cancel RID"},
      {"@x cancel r1", "relay: usage: @N COMMAND"},
      {"clear",
       "relay: not sent: clear is not a tool; the tools: system_info, "
       "disk_usage, find_files, updates_status, security_status, "
       "move_to_trash\n"},
      {"find_file {}", "relay: not sent: find_file is not a tool"},
  };
  for (const auto& c : cases) {
    size_t from = relay_->output().size();
    relay_->sendLine(c.line);
    EXPECT_TRUE(relay_->waitForOutput(c.answer, 10s, from))
        << c.line << "\n"
        << relay_->output().substr(from);
  }
  EXPECT_EQ(relay_->output().find("invalid literal"), std::string::npos);
  // The link is still up and nothing went out: the first call is r1.
  Printed found = type("find_files");
  EXPECT_TRUE(found.head.starts_with("relay: r1 find_files: result after "))
      << found.head;
}

TEST_F(HumanRelayTest, CancelSaysWhatWasSentAndEndsTheCall) {
  makeFile("Downloads/old.zip");
  ASSERT_NO_FATAL_FAILURE(startAgent());
  // The call waits for the person's answer: in flight until cancelled.
  relay_->sendLine(R"(move_to_trash {"paths":["Downloads/old.zip"]})");
  ASSERT_TRUE(agent_->waitForOutput(kTrashPrompt)) << agent_->output();
  size_t from = relay_->output().size();
  relay_->sendLine("cancel r1");
  EXPECT_TRUE(relay_->waitForOutput("relay: sent: cancel r1\n", 10s, from));
  // The whole line, not its start: the relay's output is read in pieces.
  ASSERT_TRUE(relay_->waitForOutput("the agent sends no result for it\n", 10s,
                                    from))
      << relay_->output().substr(from);
  EXPECT_TRUE(std::regex_search(
      relay_->output().substr(from),
      std::regex("cancelled after \\d+\\.\\d s; the agent sends no result "
                 "for it\n")));

  // A cancel for a call that isn't running says so.
  from = relay_->output().size();
  relay_->sendLine("cancel r7");
  EXPECT_TRUE(relay_->waitForOutput(
      "relay: r7 is not a call in flight (no call has that id, or its result "
      "came already)\n",
      10s, from))
      << relay_->output().substr(from);
  EXPECT_TRUE(std::filesystem::exists(home_.path() + "/Downloads/old.zip"));
  // The next call is answered as usual.
  calls_ = 1;
  Printed next = type("system_info");
  EXPECT_TRUE(next.head.starts_with("relay: r2 system_info: result after "))
      << next.head;
}

TEST_F(HumanRelayTest, TlsBannerShowsWssAndTheCertificateToTrust) {
  ASSERT_NO_FATAL_FAILURE(startRelay({"--tls"}));
  EXPECT_TRUE(url_.starts_with("wss://")) << relay_->output();
  ASSERT_FALSE(ca_.empty()) << relay_->output();
  EXPECT_TRUE(std::filesystem::exists(ca_)) << ca_;
  EXPECT_NE(relay_->output().find("  SSL_CERT_FILE=" + ca_ +
                                  " VOSTREL_CONNECT_URL=" + url_ +
                                  " build/vostrel-connect\n"),
            std::string::npos)
      << relay_->output();
  // As the banner says, the agent connects and is served.
  ASSERT_NO_FATAL_FAILURE(startAgent());
  Printed info = type("system_info");
  EXPECT_EQ(info.head.find("ERROR"), std::string::npos) << info.body;
}

TEST_F(HumanRelayTest, RevokeEndsTheLinkSoTheAgentMakesANewKey) {
  const struct {
    const char* setting;
    const char* closed;
  } cases[] = {
      {"", "agent gone (close code 4001 key revoked)"},
      {"onrevoke refuse", "handshake refused with HTTP 401"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.closed);
    if (*c.setting) {
      ASSERT_NO_FATAL_FAILURE(startRelay());
      relay_->sendLine(c.setting);
    }
    ASSERT_NO_FATAL_FAILURE(startAgent());
    size_t from = agent_->output().size();
    agent_->sendLine("new");
    ASSERT_TRUE(agent_->waitForOutput(kNewKeyBelow, 10s, from))
        << agent_->output().substr(from);
    EXPECT_TRUE(relay_->waitForOutput(c.closed)) << relay_->output();
    // The agent comes back with its new key.
    EXPECT_TRUE(relay_->waitForOutput("agent connected (connection " +
                                      std::string(*c.setting ? "3" : "2")))
        << relay_->output();
  }
}

}  // namespace
