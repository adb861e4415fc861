// system_info against the live Linux provider, with the real seconds.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/tools/system_info.h"
#include "platform/stats/stats.h"

namespace tools {
namespace {

using namespace std::chrono_literals;

TEST(SystemInfoLive, EndingDuringTheBusySampleLeavesBothSamplesOut) {
  auto stats = platform::makeStats();
  Tools t;
  t.stats = stats.get();
  t.cores = platform::logicalProcessors();
  // The first readings take microseconds; the limit ends the call inside
  // the busy percentage's second.
  base::CancelSource call{base::Context{}, 300ms};
  auto start = base::Clock::now();
  toolResult r = systemInfo(call.context(), t);
  auto took = base::Clock::now() - start;
  EXPECT_LT(took, 1s);
  ASSERT_FALSE(r.isError);
  auto doc = json::parse(r.content[0].text);
  ASSERT_TRUE(doc.ok());
  bool sawBusy = false, sawTopNull = false, sawOs = false;
  for (const auto& [key, value] : doc.value().as<json::Record>()) {
    if (key == "cpu_busy_percent") sawBusy = true;
    if (key == "top_processes") sawTopNull = value.isNull();
    if (key == "os") sawOs = true;
  }
  EXPECT_FALSE(sawBusy);
  EXPECT_TRUE(sawTopNull);
  EXPECT_TRUE(sawOs);
}

TEST(SystemInfoLive, FullCallWithTheRealSecondsShowsEveryKey) {
  auto stats = platform::makeStats();
  Tools t;
  t.stats = stats.get();
  t.cores = platform::logicalProcessors();
  toolResult r = systemInfo(base::Context{}, t);
  ASSERT_FALSE(r.isError);
  auto doc = json::parse(r.content[0].text);
  ASSERT_TRUE(doc.ok());
  std::vector<std::string> keys;
  for (const auto& [key, value] : doc.value().as<json::Record>())
    keys.push_back(key);
  // swap_used depends on the machine having swap.
  std::erase(keys, "swap_used");
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "app_version", "computer", "cores", "cpu_busy_percent",
                      "load_1_5_15_min", "memory", "os", "processor",
                      "top_processes", "uptime"}));
}

}  // namespace
}  // namespace tools
