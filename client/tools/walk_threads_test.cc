#include <gtest/gtest.h>

#include "client/tools/walk.h"

namespace tools {
namespace {

TEST(WalkThreads, CappedAndAtLeastOne) {
  EXPECT_EQ(walkThreads(0), 1);
  EXPECT_EQ(walkThreads(2), 2);
  EXPECT_EQ(walkThreads(64), kMaxWalkThreads);
}

}  // namespace
}  // namespace tools
