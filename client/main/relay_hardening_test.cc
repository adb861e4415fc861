// The agent executable against a relay that behaves as an attacker would:
// one that closes every link for its key, sends frames that are not valid
// UTF-8 or announce more than the incoming limit. The relay is the test relay
// (tests/relay/relay.py); the time constants are the real ones.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "client/main/testing/agent_process.h"
#include "client/main/testing/relay_peer.h"
#include "tests/relay/relay_driver.h"

namespace agent {
namespace {

using namespace std::chrono_literals;
using testing::AgentOptions;
using testing::AgentProcess;
using testing::parseJson;
using testing::resultIsError;
using testing::resultText;
using testing::TempDir;
using testrelay::number;
using testrelay::text;
using Clock = std::chrono::steady_clock;

constexpr const char* kConnected =
    "  ● Подключено. Агент может смотреть этот компьютер.\n";
constexpr const char* kKeyRefused =
    "  ○ Этот ключ больше не действует. Выпускаю новый.\n";

size_t count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + 1))
    ++n;
  return n;
}

class RelayHardeningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = testrelay::Relay::start();
    if (!r.ok()) GTEST_SKIP() << r.error().message;
    relay_ = std::move(r).value();
  }

  void startAgent() {
    AgentOptions o;
    o.env = {{"HOME", home_.path()},
             {"XDG_CONFIG_HOME", ""},
             {"VOSTREL_CONNECT_URL", relay_->url()}};
    agent_ = std::make_unique<AgentProcess>(o);
  }

  void connect() {
    startAgent();
    ASSERT_TRUE(relay_->next("open").has_value());
    EXPECT_EQ(text(parseJson(nextMessage()), "type"), "hello");
    ASSERT_TRUE(agent_->waitForOutput(kConnected));
  }

  std::string nextMessage() { return testing::nextMessage(*relay_); }

  TempDir home_;
  std::unique_ptr<testrelay::Relay> relay_;
  std::unique_ptr<AgentProcess> agent_;
};

TEST_F(RelayHardeningTest, RelayClosingEveryLinkForItsKeyGetsOnlyAFewRenewals) {
  startAgent();
  // Each link is accepted, its hello awaited, then closed with 4001.
  auto until = Clock::now() + 15s;
  size_t links = 0;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - Clock::now());
    if (left <= 0ms) break;
    auto open = relay_->next("open", left);
    if (!open) break;
    ASSERT_TRUE(relay_->next("message", 10s).has_value());
    ++links;
    ASSERT_TRUE(relay_
                    ->command("@" + std::to_string(number(*open, "conn")) +
                              " close 4001")
                    .ok());
  }
  std::string out = agent_->output();
  size_t renewals = count(out, kKeyRefused);
  // The first renewal dials at once, the next ones after 1-2 s, 2-4 s, 4-8 s
  // and 8-16 s: four or five in 15 s.
  EXPECT_GE(renewals, 3u);
  EXPECT_LE(renewals, 5u);
  EXPECT_LE(links, renewals + 1);
}

}  // namespace
}  // namespace agent
