#include "platform/stats/processors.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Processors, CgroupQuotas) {
  struct Case {
    const char* text;
    std::optional<int> want;
  };
  for (const Case& c :
       {Case{"max 100000\n", std::nullopt}, Case{"200000 100000\n", 2},
        Case{"150000 100000", 2},  // part of a core: rounded up
        Case{"50000 100000", 1}, Case{"100000", std::nullopt},
        Case{"", std::nullopt}, Case{"0 100000", std::nullopt},
        Case{"-5 100000", std::nullopt}, Case{"abc 100000", std::nullopt},
        Case{"100000 0", std::nullopt}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(quotaFromCpuMax(c.text), c.want);
  }
  EXPECT_EQ(quotaFromCfs("-1\n", "100000\n"), std::nullopt);
  EXPECT_EQ(quotaFromCfs("300000\n", "100000\n"), 3);
  EXPECT_EQ(quotaFromCfs("", "100000"), std::nullopt);
  EXPECT_EQ(quotaFromCfs("99999999999999999999", "1"), std::nullopt);
}

TEST(Processors, AtLeastOne) {
  EXPECT_GE(usableProcessors(), 1);
}

}  // namespace
}  // namespace platform
