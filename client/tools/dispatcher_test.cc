#include "client/tools/dispatcher.h"

#include <gtest/gtest.h>

namespace tools {
namespace {

// Only names and argument decoding are checked here: each tool has its own
// tests. The argument failures below are the ones that stop a tool from
// running, so they don't depend on what the tool does.
TEST(Dispatcher, UnknownNamesAreReportedAsReceived) {
  Tools t;
  base::Context bg;
  for (std::string_view name : {"System_Info", "system_info ", "", "nope"}) {
    auto r = call(t, bg, name, "{}");
    EXPECT_TRUE(r.isError);
    ASSERT_EQ(r.content.size(), 1u);
    EXPECT_EQ(r.content[0].text, "unknown tool: " + std::string(name));
  }
}

TEST(Dispatcher, BadArgumentsStopFindAndMove) {
  Tools t;
  base::Context bg;
  const std::pair<const char*, const char*> cases[] = {
      {"find_files", ""},
      {"find_files", R"({"limit":"5"})"},
      {"find_files", R"({"limit":2.5})"},
      {"find_files", "[1]"},
      {"move_to_trash", ""},
      {"move_to_trash", R"({"paths":"one"})"},
      {"move_to_trash", "{"},
  };
  for (const auto& [name, args] : cases) {
    auto r = call(t, bg, name, args);
    EXPECT_TRUE(r.isError) << name << " " << args;
    EXPECT_EQ(r.content[0].text.rfind("bad arguments: ", 0), 0u)
        << name << " " << args << ": " << r.content[0].text;
  }
  EXPECT_EQ(call(t, bg, "find_files", "").content[0].text,
            "bad arguments: unexpected end of JSON input");
}

}  // namespace
}  // namespace tools
