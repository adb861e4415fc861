#include <gtest/gtest.h>
#include <sched.h>

#include "platform/stats/processors.h"

namespace platform {
namespace {

// Pinned to one processor (as taskset pins it), the process may use one,
// however many are online.
TEST(ProcessorsLinux, TheAffinityMaskCounts) {
  cpu_set_t before;
  ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
  int first = 0;
  while (!CPU_ISSET(first, &before)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const int pinned = usableProcessors();
  ASSERT_EQ(::sched_setaffinity(0, sizeof before, &before), 0);
  EXPECT_EQ(pinned, 1);
  EXPECT_LE(usableProcessors(), CPU_COUNT(&before));
}

}  // namespace
}  // namespace platform
