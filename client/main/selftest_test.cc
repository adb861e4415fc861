#include "client/main/selftest.h"

#include <gtest/gtest.h>

namespace agent {
namespace {

tools::toolResult result(std::string text, bool isError) {
  tools::toolResult r;
  r.content.push_back({"text", std::move(text)});
  r.isError = isError;
  return r;
}

TEST(SelftestLogText, DocumentKeepsItsLinesAndOnlyTheyBreak) {
  struct Case {
    std::string in;
    bool isError;
    std::string want;
  };
  const Case cases[] = {
      // The writer's own form: written as it is.
      {"{\n \"a\": \"x\\ny\",\n \"b\": [\n  1\n ]\n}", false,
       "{\n \"a\": \"x\\ny\",\n \"b\": [\n  1\n ]\n}"},
      // What a writer never makes is still escaped, line by line; a text cut
      // inside a character ends in a byte that is not UTF-8.
      {"{\n \"a\": \"\r\x1b[2J\"\n}\n\u2026(truncated)\xd0", false,
       "{\n \"a\": \"\\r\\x1b[2J\"\n}\n\u2026(truncated)\\xd0"},
      // An error text is outside text: one line.
      {"cannot read: a\n2026/01/01 00:00:00 call x\r", true,
       "cannot read: a\\n2026/01/01 00:00:00 call x\\r"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(selftestLogText(result(c.in, c.isError)), c.want) << c.in;
}

}  // namespace
}  // namespace agent
