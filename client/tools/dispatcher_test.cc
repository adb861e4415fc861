#include "client/tools/dispatcher.h"

#include <gtest/gtest.h>

#include "platform/fs/testing/temp_home.h"

namespace tools {
namespace {

// Only names, argument decoding and the handing on of the Trash step are
// checked here: each tool has its own tests. The argument failures below are
// the ones that stop a tool from running, so they don't depend on what the
// tool does.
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

// The Trash step given to the dispatcher gets the checked paths of an agreed
// move, and nothing of a refused one.
TEST(Dispatcher, MoveToTrashUsesTheGivenTrashStep) {
  platform::testing::TempHome h;
  h.file("Documents/a.txt");
  h.file(".ssh/config");
  Tools t;
  t.home = h.home();
  t.confirm = [](const base::Context&, const std::string&,
                 const std::vector<std::string>&) { return true; };
  std::vector<std::string> given;
  TrashFn trash = [&given](const base::Context&, const os::TrashItem& item) {
    given.push_back(item.abs);
    return base::Status();
  };
  base::Context bg;
  auto moved =
      call(t, bg, "move_to_trash", R"({"paths":["~/Documents/a.txt"]})", trash);
  EXPECT_FALSE(moved.isError) << moved.content[0].text;
  EXPECT_EQ(given, std::vector<std::string>{h.path("Documents/a.txt")});
  given.clear();
  auto refused = call(t, bg, "move_to_trash",
                      R"({"paths":["Documents/a.txt",".ssh/config"]})", trash);
  EXPECT_TRUE(refused.isError);
  EXPECT_TRUE(given.empty());
}

}  // namespace
}  // namespace tools
