#include "platform/stats/stats_calc.h"

#include <gtest/gtest.h>

#include <cstring>

namespace platform::calc {
namespace {

TEST(BusyPercent, GrowthOfBusyOverGrowthOfTotalHeldWithinRange) {
  const struct {
    CpuTicks before, after;
    double want;
  } cases[] = {
      {{100, 1000}, {150, 1100}, 50.0},
      {{100, 1000}, {100, 1100}, 0.0},
      {{100, 1000}, {200, 1100}, 100.0},
      {{100, 1000}, {300, 1100}, 100.0},  // busy grew past total: held
      {{100, 1000}, {150, 1000}, 0.0},    // no time passed
      {{100, 1000}, {50, 1100}, 0.0},     // counters went back
      {{100, 1000}, {150, 900}, 0.0},
      {{0, 0}, {1, 3}, 100.0 / 3},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(busyPercent(c.before, c.after), c.want)
        << c.before.busy << "/" << c.before.total << " -> " << c.after.busy
        << "/" << c.after.total;
}

TEST(DiskUsageFigures, FreeForUsersUsedFromBlocksOrTheVolume) {
  auto u = diskUsage(1000, 300, 200, 4096, std::nullopt);
  EXPECT_EQ(u.total, 4'096'000u);
  EXPECT_EQ(u.free, 819'200u);
  EXPECT_EQ(u.used, 2'867'200u);
  EXPECT_DOUBLE_EQ(u.usedPercent, 700.0 / 900 * 100);

  auto volume = diskUsage(1000, 300, 200, 4096, uint64_t{409'600});
  EXPECT_EQ(volume.used, 409'600u);
  EXPECT_DOUBLE_EQ(volume.usedPercent, 100.0 / 300 * 100);

  auto empty = diskUsage(0, 0, 0, 4096, std::nullopt);
  EXPECT_EQ(empty.total, 0u);
  EXPECT_DOUBLE_EQ(empty.usedPercent, 0);

  auto odd = diskUsage(10, 20, 5, 512, std::nullopt);  // free above size
  EXPECT_EQ(odd.used, 0u);
  EXPECT_DOUBLE_EQ(odd.usedPercent, 0);
}

TEST(MemoryFromPages, AvailableIsInactivePlusFree) {
  auto m = memoryFromPages(16'384 * 1000, 16'384, 100, 150);
  EXPECT_EQ(m.total, 16'384'000u);
  EXPECT_EQ(m.available, 250u * 16'384);
  EXPECT_DOUBLE_EQ(m.usedPercent, 75.0);

  auto full = memoryFromPages(4096 * 10, 4096, 20, 20);
  EXPECT_EQ(full.available, 4096u * 10);
  EXPECT_DOUBLE_EQ(full.usedPercent, 0);
  EXPECT_DOUBLE_EQ(memoryFromPages(1000, 0, 1, 1).usedPercent, 0);
}

TEST(ProcessName, LongShortNamesTakeTheExecutableFileName) {
  const struct {
    const char* shortName;
    const char* path;
    const char* want;
  } cases[] = {
      {"bash", "/usr/bin/other", "bash"},
      {"fourteen-chars", "/opt/x/fourteen-chars-and-more", "fourteen-chars"},
      {"fifteen-chars-x", "/opt/x/fifteen-chars-xyz", "fifteen-chars-xyz"},
      {"fifteen-chars-x", "", "fifteen-chars-x"},
      {"fifteen-chars-x", "/opt/dir/", "fifteen-chars-x"},
      {"fifteen-chars-x", "relative-name", "relative-name"},
      {"sixteen-chars-xy", "/a/b", "b"},
      {"", "/usr/bin/x", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(processName(c.shortName, c.path), c.want) << c.shortName;
  EXPECT_FALSE(needsExecutablePath("fourteen-chars"));
  EXPECT_TRUE(needsExecutablePath("fifteen-chars-x"));
}

TEST(ProcArgs, ExecutablePathFollowsTheArgumentCount) {
  std::string area(4, '\0');
  int32_t argc = 2;
  std::memcpy(area.data(), &argc, sizeof argc);
  using namespace std::string_view_literals;
  std::string good =
      area + std::string("/Applications/Long App.app/x\0\0\0a\0b\0"sv);
  EXPECT_EQ(procArgsExecutablePath(good), "/Applications/Long App.app/x");
  EXPECT_EQ(procArgsExecutablePath(area + std::string("\0", 1)), "");
  EXPECT_EQ(procArgsExecutablePath(area + "/no/terminator"), std::nullopt);
  EXPECT_EQ(procArgsExecutablePath(area), std::nullopt);
  EXPECT_EQ(procArgsExecutablePath("ab"), std::nullopt);
}

TEST(SmallRules, MachTimeAndLowerTrimmed) {
  EXPECT_DOUBLE_EQ(machTimeSeconds(1'500'000'000, 1, 1), 1.5);
  EXPECT_DOUBLE_EQ(machTimeSeconds(24'000'000, 125, 3), 1.0);
  EXPECT_DOUBLE_EQ(machTimeSeconds(5, 1, 0), 0);
  EXPECT_EQ(lowerTrimmed("  Darwin\n"), "darwin");
  EXPECT_EQ(lowerTrimmed(" 14.5 Beta\t"), "14.5 beta");
  EXPECT_EQ(lowerTrimmed(" \n "), "");
}

}  // namespace
}  // namespace platform::calc
