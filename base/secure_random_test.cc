#include "base/secure_random.h"

#include <gtest/gtest.h>

#include <set>

namespace base {
namespace {

TEST(Base64Url, MatchesTheStandardVectorsWithoutPadding) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {"fooba", "Zm9vYmE"},
      {"\xfb\xff\xbf", "-_-_"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(base64UrlNoPad(in), want);
}

TEST(SecureRandom, GivesFreshBytesOfTheAskedLength) {
  auto a = secureRandomBytes(32);
  auto b = secureRandomBytes(32);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a.value().size(), 32u);
  EXPECT_NE(a.value(), b.value());
  EXPECT_EQ(base64UrlNoPad(a.value()).size(), 43u);
  EXPECT_EQ(secureRandomBytes(1000).value().size(), 1000u);
}

TEST(SecureRandom, BelowStaysInRange) {
  std::set<uint64_t> seen;
  for (int i = 0; i < 200; ++i) {
    auto v = secureRandomBelow(5);
    ASSERT_TRUE(v.ok());
    ASSERT_LT(v.value(), 5u);
    seen.insert(v.value());
  }
  EXPECT_EQ(seen.size(), 5u);
}

}  // namespace
}  // namespace base
