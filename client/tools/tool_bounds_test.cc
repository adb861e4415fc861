// The tools that list paths at their largest settings, over the longest
// names a home can hold: each document stays whole JSON within a result.

#include <gtest/gtest.h>

#include <string>

#include "client/os/device.h"
#include "client/tools/disk_usage.h"
#include "client/tools/find_files.h"
#include "platform/fs/testing/temp_home.h"

namespace tools {
namespace {

using platform::testing::TempHome;

// The most bytes of a file name.
constexpr size_t kNameMax = 255;
// Folders deep enough that each path nears PATH_MAX, which the home's
// removal still handles.
constexpr int kDepth = 14;

// The document of a result, which must be whole JSON within the limit.
json::Record wholeDocument(const toolResult& r) {
  const std::string& text = r.content.at(0).text;
  EXPECT_FALSE(r.isError) << text.substr(0, 200);
  EXPECT_LE(text.size(), kMaxResultText);
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text.substr(text.size() - 100);
  return v.ok() ? v.value().as<json::Record>() : json::Record{};
}

const json::Value* member(const json::Record& doc, std::string_view key) {
  for (const auto& [k, v] : doc)
    if (k == key) return &v;
  return nullptr;
}

// How many entries the list under `key` shows and says it left out.
size_t shownAndOmitted(const json::Record& doc, const std::string& key) {
  const json::Value* list = member(doc, key);
  const json::Value* omitted = member(doc, key + "_omitted");
  size_t shown =
      list && list->is<json::Array>() ? list->as<json::Array>().size() : 0;
  return shown + (omitted ? std::stoul(omitted->as<std::string>()) : 0);
}

TEST(ToolBounds, LongestPathsAtTheLargestSettingsStayWhole) {
  // Plain names, and names of a character JSON writes as six bytes.
  for (char c : {'a', '<'}) {
    SCOPED_TRACE(std::string(1, c));
    TempHome h;
    const std::string folderName(kNameMax, c);
    std::string deep;
    for (int i = 0; i < kDepth; ++i) deep += (i ? "/" : "") + folderName;
    // More files than either tool lists, each of a size of its own.
    for (int i = 0; i < 101; ++i) {
      std::string n = std::to_string(1000 + i);
      h.file(deep + "/" + std::string(kNameMax - n.size(), c) + n, 1 + i);
    }
    Tools t;
    t.home = h.home();
    t.homeDev = os::homeDev(h.home());

    findArgs all;
    all.limit = 100;
    json::Record found = wholeDocument(findFiles(base::Context(), t, all));
    EXPECT_EQ(shownAndOmitted(found, "found"), 100u);
    EXPECT_NE(member(found, "more_results"), nullptr);

    json::Record usage = wholeDocument(diskUsage(base::Context(), t, 30));
    EXPECT_EQ(shownAndOmitted(usage, "home_largest_files"), 30u);
    // The first and the second level.
    EXPECT_EQ(shownAndOmitted(usage, "home_largest_folders"), 2u);
  }
}

}  // namespace
}  // namespace tools
