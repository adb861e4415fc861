#include "client/tools/result.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tools {
namespace {

TEST(HumanSize, PicksTheUnitBeforeRounding) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0 B"},
      {999, "999 B"},
      {1000, "1 KB"},
      {1500, "2 KB"},
      {2500, "2 KB"},
      {999499, "999 KB"},
      {999500, "1000 KB"},
      {999999, "1000 KB"},
      {1000000, "1.0 MB"},
      {999999999, "1000.0 MB"},
      {1000000000, "1.0 GB"},
      {1500000000, "1.5 GB"},
      {-1, "-1 B"},
      {-5000000, "-5000000 B"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(humanSize(n), want) << n;
}

TEST(GbFigure, AlwaysGigabytesWithOneDecimal) {
  EXPECT_EQ(gbFigure(50'000'000), "0.1 GB");
  EXPECT_EQ(gbFigure(20'000'000), "0.0 GB");
  EXPECT_EQ(gbFigure(2'000'000'000'000), "2000.0 GB");
}

TEST(TextResult, CutsAtTheLimitWithTheSuffix) {
  // A JSON string of n bytes is n-2 characters between the quotes.
  auto exact = textResult(json::Value(std::string(kMaxResultText - 2, 'a')));
  EXPECT_EQ(exact.content[0].text.size(), kMaxResultText);
  EXPECT_FALSE(exact.isError);

  auto over = textResult(json::Value(std::string(kMaxResultText - 1, 'a')));
  const std::string& t = over.content[0].text;
  ASSERT_EQ(t.size(), kMaxResultText + 15);
  EXPECT_EQ(t.substr(kMaxResultText), "\n\u2026(truncated)");
  EXPECT_FALSE(over.isError);
}

TEST(TextResult, CutMayFallInsideACharacter) {
  std::string s(kMaxResultText - 2, 'a');
  s += "\xd0\xb6";  // "ж" straddles the limit
  auto r = textResult(json::Value(s));
  EXPECT_EQ(r.content[0].text.substr(0, kMaxResultText).back(), '\xd0');
}

TEST(TextResult, UnencodableDocumentIsAnError) {
  auto r = textResult(json::Map{{"x", std::nan("")}});
  EXPECT_TRUE(r.isError);
  EXPECT_EQ(r.content[0].text.rfind("could not encode the result: ", 0), 0u);
}

TEST(ToolResult, WritesIsErrorOnlyWhenSet) {
  EXPECT_EQ(json::writeCompact(textResult(json::Map{}).toJson()).value(),
            R"({"content":[{"type":"text","text":"{}"}]})");
  EXPECT_EQ(json::writeCompact(errorResult("x<").toJson()).value(),
            R"({"content":[{"type":"text","text":"x\u003c"}],"isError":true})");
}

}  // namespace
}  // namespace tools
