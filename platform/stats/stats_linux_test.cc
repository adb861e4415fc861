#include "platform/stats/stats_linux.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace platform {
namespace {

TEST(LinuxStatsLive, RootIsAPhysicalPartitionWithPlausibleUsage) {
  auto stats = makeStats();
  base::Context ctx;
  auto parts = stats->diskPartitions(ctx, false);
  ASSERT_TRUE(parts.ok()) << parts.error();
  auto all = stats->diskPartitions(ctx, true);
  ASSERT_TRUE(all.ok()) << all.error();
  EXPECT_GE(all.value().size(), parts.value().size());
  for (const auto& p : parts.value()) EXPECT_NE(p.fsType, "proc");

  auto root = stats->diskUsage(ctx, "/");
  ASSERT_TRUE(root.ok()) << root.error();
  EXPECT_GT(root.value().total, 0u);
  EXPECT_LE(root.value().free, root.value().total);
  EXPECT_GE(root.value().usedPercent, 0);
  EXPECT_LE(root.value().usedPercent, 100);

  auto missing = stats->diskUsage(ctx, "/no/such/mount/point");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, base::ErrorKind::notFound);
  EXPECT_EQ(missing.error().message,
            "statvfs /no/such/mount/point: no such file or directory");
}

}  // namespace
}  // namespace platform
