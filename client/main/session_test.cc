#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <new>
#include <sstream>
#include <thread>

#include "base/log.h"
#include "client/main/app.h"
#include "client/main/testing/agent_process.h"
#include "client/main/testing/fake_websocket.h"
#include "platform/host/host_name.h"

namespace agent {
namespace {

using namespace std::chrono_literals;
using testing::FakeDialer;
using testing::FakeWebSocket;

class SessionTest : public ::testing::Test {
 protected:
  SessionTest() {
    log_.open(dir_.path() + "/connect.log");
    app_.cfg = {"vk_key", "vs_secret"};
    app_.dialer = &dialer_;
    app_.runTool = [](const base::Context&, const std::string& name,
                      const std::string& args) {
      return tools::errorResult("ran " + name + " with " + args);
    };
  }
  ~SessionTest() override {
    interrupt_.cancel();
    if (session_.valid()) session_.wait();
    app_.calls.joinAll();
  }

  // Starts a session on its own thread, as the supervisor would, and waits
  // for its hello.
  std::shared_ptr<FakeWebSocket> connect() {
    auto conn = std::make_shared<FakeWebSocket>();
    dialer_.accept(conn);
    session_ = std::async(std::launch::async, [this] {
      return app_.session(interrupt_.context(), [this] { ++connected_; });
    });
    EXPECT_TRUE(conn->waitWritten(1, 5s));
    // onConnected runs just after the hello went out.
    while (connected_ == 0) std::this_thread::yield();
    return conn;
  }
  std::string logText() {
    std::ifstream in(dir_.path() + "/connect.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  testing::TempDir dir_;
  Console console_ = Console::capture();
  base::Log log_;
  app app_{"", "wss://relay.test/device", console_, log_};
  FakeDialer dialer_;
  base::CancelSource interrupt_{base::Context()};
  std::future<base::Error> session_;
  std::atomic<int> connected_{0};
};

TEST_F(SessionTest, DialsWithCredentialsThenSaysHello) {
  auto conn = connect();
  auto dial = dialer_.dials().at(0);
  EXPECT_EQ(dial.url, "wss://relay.test/device");
  EXPECT_EQ(dial.headers,
            (platform::Headers{
                {"Authorization", "Bearer vk_key"},
                {"X-Device-Secret", "vs_secret"},
                {"User-Agent", "VostrelConnect/0.1.0 (darwin; amd64)"},
            }));
  EXPECT_EQ(conn->readLimit(), 1048576u);
  EXPECT_EQ(
      conn->written().at(0),
      R"({"type":"hello","protocol":1,"version":"0.1.0","os":"darwin","arch":"amd64","host":")" +
          platform::hostname() + "\"}");
  EXPECT_EQ(connected_, 1);
}

TEST_F(SessionTest, CallsAreAnsweredWithTheirRequestIds) {
  auto conn = connect();
  conn->send(R"({"type":"call","rid":"r1","name":"x","arguments":{"a": 1}})");
  ASSERT_TRUE(conn->waitWritten(2, 5s));
  conn->send(R"({"type":"call","name":"y"})");
  ASSERT_TRUE(conn->waitWritten(3, 5s));
  auto w = conn->written();
  EXPECT_EQ(
      w[1],
      R"({"type":"result","rid":"r1","result":{"content":[{"type":"text","text":"ran x with {\"a\": 1}"}],"isError":true}})");
  EXPECT_EQ(
      w[2],
      R"({"type":"result","result":{"content":[{"type":"text","text":"ran y with "}],"isError":true}})");
  app_.calls.joinAll();
  EXPECT_NE(logText().find(" call x rid=r1 error=true 0.0s\n"),
            std::string::npos)
      << logText();
}

TEST_F(SessionTest, ToolOutOfMemoryIsAnsweredAndTheLinkGoesOn) {
  app_.runTool = [](const base::Context&, const std::string& name,
                    const std::string&) -> tools::toolResult {
    if (name == "big") throw std::bad_alloc();
    return tools::errorResult("ran " + name);
  };
  auto conn = connect();
  conn->send(R"({"type":"call","rid":"r1","name":"big"})");
  conn->send(R"({"type":"call","rid":"r2","name":"small"})");
  ASSERT_TRUE(conn->waitWritten(3, 5s));
  auto w = conn->written();
  std::sort(w.begin() + 1, w.end());
  EXPECT_EQ(
      w[1],
      R"({"type":"result","rid":"r1","result":{"content":[{"type":"text","text":"out of memory: the computer could not give this call the memory it needed; try again later"}],"isError":true}})");
  EXPECT_EQ(
      w[2],
      R"({"type":"result","rid":"r2","result":{"content":[{"type":"text","text":"ran small"}],"isError":true}})");
  app_.calls.joinAll();
  EXPECT_NE(logText().find(" call big rid=r1 error=true "), std::string::npos);
  std::lock_guard<std::mutex> g(app_.mu);
  EXPECT_TRUE(app_.cancels.empty());
}

TEST_F(SessionTest, ResultsGoOutInTheOrderCallsFinish) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  app_.runTool = [released](const base::Context&, const std::string& name,
                            const std::string&) {
    if (name == "slow") released.wait();
    return tools::textResult(json::Value(name));
  };
  auto conn = connect();
  conn->send(R"({"type":"call","rid":"1","name":"slow"})");
  conn->send(R"({"type":"call","rid":"2","name":"fast"})");
  ASSERT_TRUE(conn->waitWritten(2, 5s));
  EXPECT_NE(conn->written()[1].find(R"("rid":"2")"), std::string::npos);
  release.set_value();
  ASSERT_TRUE(conn->waitWritten(3, 5s));
  EXPECT_NE(conn->written()[2].find(R"("rid":"1")"), std::string::npos);
}

// The tool "long" runs until its call context ends and reports that error;
// any other returns at once.
tools::toolResult waitForCancel(const base::Context& ctx,
                                const std::string& name, const std::string&) {
  if (name != "long") return tools::textResult(json::Value(name));
  return tools::errorResult(ctx.wait().message);
}

TEST_F(SessionTest, CancelledCallSendsNothingButIsLogged) {
  app_.runTool = waitForCancel;
  auto conn = connect();
  conn->send(R"({"type":"call","rid":"c","name":"long"})");
  conn->send(R"({"type":"cancel","rid":"unknown"})");
  conn->send(R"({"type":"cancel","rid":"c"})");
  conn->send(R"({"type":"call","rid":"d","name":"after"})");
  ASSERT_TRUE(conn->waitWritten(2, 5s));
  app_.calls.joinAll();
  auto w = conn->written();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_NE(w[1].find(R"("rid":"d")"), std::string::npos);
  EXPECT_NE(logText().find(" call long rid=c error=true "), std::string::npos);
  std::lock_guard<std::mutex> g(app_.mu);
  EXPECT_TRUE(app_.cancels.empty());
}

TEST_F(SessionTest, FloodIsRefusedBeyondTheLimitAndWaitingCallsCanBeCancelled) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> ran{0};
  app_.runTool = [&ran, released](const base::Context&, const std::string&,
                                  const std::string&) {
    ++ran;
    released.wait();
    return tools::textResult(json::Value("done"));
  };
  auto conn = connect();
  // Every thread busy, and as many calls again waiting for one.
  const TaskGroup::Limits limits;
  const size_t held = limits.maxThreads + limits.maxWaiting;
  for (size_t i = 0; i < held; ++i)
    conn->send(R"({"type":"call","rid":"c)" + std::to_string(i) +
               R"(","name":"slow"})");
  // One more is answered at once, and logged.
  conn->send(R"({"type":"call","rid":"over","name":"slow"})");
  ASSERT_TRUE(conn->waitWritten(2, 5s));
  EXPECT_EQ(
      conn->written()[1],
      R"({"type":"result","rid":"over","result":{"content":[{"type":"text","text":"too many calls at once; try again when earlier calls have finished"}],"isError":true}})");
  // The last call waits for a thread: cancelled there, it never runs and
  // sends nothing.
  const std::string last = "c" + std::to_string(held - 1);
  conn->send(R"({"type":"cancel","rid":")" + last + R"("})");
  conn->send(R"({"type":"call","rid":"after","name":"x"})");
  ASSERT_TRUE(conn->waitWritten(3, 5s));  // refused too: none has finished
  release.set_value();
  ASSERT_TRUE(conn->waitWritten(3 + held - 1, 10s));
  app_.calls.joinAll();
  EXPECT_EQ(ran.load(), static_cast<int>(held - 1));
  std::string written;
  for (const auto& w : conn->written()) written += w + "\n";
  EXPECT_EQ(written.find(R"("rid":")" + last + R"(")"), std::string::npos);
  EXPECT_NE(
      written.find(
          R"("rid":"c0","result":{"content":[{"type":"text","text":"\"done\""}]}})"),
      std::string::npos);
  std::string log = logText();
  EXPECT_NE(log.find(" call slow rid=over error=true 0.0s\n"),
            std::string::npos);
  EXPECT_NE(log.find(" call slow rid=" + last + " error=true "),
            std::string::npos);
  std::lock_guard<std::mutex> g(app_.mu);
  EXPECT_TRUE(app_.cancels.empty());
}

TEST_F(SessionTest, LinkFailureCancelsCallsAndForgetsTheConnection) {
  app_.runTool = waitForCancel;
  auto conn = connect();
  conn->send(R"({"type":"call","rid":"c","name":"long"})");
  for (;;) {
    std::lock_guard<std::mutex> g(app_.mu);
    if (!app_.cancels.empty()) break;
  }
  conn->fail(platform::closeError(4001, "revoked"));
  base::Error e = session_.get();
  EXPECT_EQ(e.code, 4001);
  app_.calls.joinAll();
  EXPECT_EQ(conn->written().size(), 1u);  // hello only
  EXPECT_TRUE(conn->dropped());
  EXPECT_EQ(
      app_.write(base::Context(), frame{.Type = "revoke"}).error().message,
      "not connected");
}

TEST_F(SessionTest, NoticesArePrintedAndOddMessagesIgnored) {
  auto conn = connect();
  for (const char* text :
       {R"({"type":"notice","message":""})",
        R"({"type":"Notice","message":"no"})", R"({"type":"call","rid":5})",
        "not json", R"({"type":"hello"})",
        R"({"TYPE":"notice","MESSAGE":"x"})"})
    conn->send(text);
  ASSERT_TRUE(console_.waitFor("  x\n", 5s));
  EXPECT_EQ(console_.captured(), "  x\n");
  EXPECT_EQ(conn->written().size(), 1u);
}

TEST_F(SessionTest, RefusedHandshakesBecomeCloseCodes) {
  const std::pair<int, int> cases[] = {
      {401, 4001}, {403, 4003}, {426, 4026}, {500, 0}};
  for (const auto& [status, code] : cases) {
    dialer_.refuse(status);
    base::Error e = app_.session(interrupt_.context(), [] {});
    EXPECT_EQ(e.code, code) << status;
  }
  EXPECT_EQ(connected_, 0);
}

TEST_F(SessionTest, FailedHelloEndsTheSessionBeforeItCounts) {
  auto conn = std::make_shared<FakeWebSocket>();
  conn->failWrites();
  dialer_.accept(conn);
  base::Error e = app_.session(interrupt_.context(), [this] { ++connected_; });
  EXPECT_EQ(e.message, "write failed");
  EXPECT_EQ(connected_, 0);
  EXPECT_TRUE(conn->dropped());
}

TEST_F(SessionTest, SilentRelayGetsThreePingsThenNoPong) {
  app_.timings.pingPeriod = 30ms;
  auto conn = connect();
  base::Error e = session_.get();
  EXPECT_EQ(conn->written(), (std::vector<std::string>{
                                 conn->written()[0], "ping", "ping", "ping"}));
  EXPECT_EQ(conn->closedWith(), 1001);
  EXPECT_EQ(conn->closeReason(), "no pong");
  EXPECT_EQ(e.code, 1001);
}

TEST_F(SessionTest, PongsKeepTheLinkUp) {
  app_.timings.pingPeriod = 20ms;
  auto conn = connect();
  // A relay that answers every ping: six pings later the link is still up.
  for (size_t n = 2; n <= 7; ++n) {
    ASSERT_TRUE(conn->waitWritten(n, 5s));
    conn->send("pong");
  }
  EXPECT_EQ(conn->closedWith(), 0);
  EXPECT_EQ(conn->written().back(), "ping");
}

}  // namespace
}  // namespace agent
