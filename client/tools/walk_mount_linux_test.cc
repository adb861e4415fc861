// Another mount of the same disk inside the home folder is another disk to
// the walk. Such a bind mount is made by `mount --bind /etc ~/etcview` or
// by a container tool. The walks skip it. find_files lists nothing in it,
// even when asked to search it. disk_usage counts nothing in it. Both name
// it as another disk. A file mounted over a name in the home folder is
// refused alike. Making one needs mount(2). So these tests run as root, and
// are skipped with a note where the system refuses.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/json.h"
#include "client/tools/disk_usage.h"
#include "client/tools/find_files.h"
#include "client/tools/move_to_trash.h"
#include "client/tools/testing/tools_for.h"
#include "platform/fs/testing/bind_mount_linux.h"
#include "platform/fs/testing/temp_home.h"

namespace tools {
namespace {

using platform::testing::BindMount;
using platform::testing::TempHome;
using testing::toolsFor;
using Strings = std::vector<std::string>;

// The document's members as text, and a list's entries (a hit's path).
json::Record parsed(const toolResult& r) {
  auto v = json::parse(r.content.at(0).text);
  if (!v.ok()) {
    ADD_FAILURE() << r.content.at(0).text;
    return {};
  }
  return v.value().as<json::Record>();
}

Strings listed(const json::Record& doc, const std::string& key) {
  Strings out;
  for (const auto& [k, v] : doc) {
    if (k != key || v.isNull()) continue;
    for (const json::Value& item : v.as<json::Array>()) {
      if (item.is<std::string>()) {
        out.push_back(item.as<std::string>());
        continue;
      }
      for (const auto& [field, value] : item.as<json::Record>())
        if (field == "path") out.push_back(value.as<std::string>());
    }
  }
  return out;
}

TEST(BindMount, IsAnotherDiskToTheTools) {
  TempHome h;
  h.file("src/secret.txt", 3'000'000'000);
  h.file("src/sub/deeper.txt", 4'000'000'000);
  h.outsideFile("big", 6'500'000'000);
  h.outsideFile("shadow", 1);
  h.dir("etcview");
  h.dir("Documents/keys");
  BindMount etc(h.root() + "/outside", h.path("etcview"));
  SKIP_UNLESS_MOUNTED(etc);
  BindMount keys(h.path("src"), h.path("Documents/keys"));
  SKIP_UNLESS_MOUNTED(keys);
  const Strings bothNamed = {"Documents/keys (another disk)",
                             "etcview (another disk)"};

  for (int cores : {1, 8}) {
    SCOPED_TRACE(cores);
    const json::Record doc =
        parsed(diskUsage(base::Context(), toolsFor(h, cores), 30));
    EXPECT_EQ(listed(doc, "home_largest_files"),
              (Strings{"src/sub/deeper.txt", "src/secret.txt"}));
    EXPECT_EQ(listed(doc, "home_largest_folders"), (Strings{"src", "src/sub"}));
    EXPECT_EQ(listed(doc, "folders_not_readable"), bothNamed);
  }

  findArgs all;
  json::Record found = parsed(findFiles(base::Context(), toolsFor(h, 1), all));
  EXPECT_EQ(listed(found, "found"),
            (Strings{"src/secret.txt", "src/sub/deeper.txt"}));
  EXPECT_EQ(listed(found, "folders_not_readable"), bothNamed);

  // A search that starts in the mount, in a folder inside it, or at a file
  // in it lists nothing of it, and says why.
  for (const char* folder :
       {"Documents/keys", "Documents/keys/sub", "Documents/keys/secret.txt",
        "etcview", "etcview/shadow"}) {
    SCOPED_TRACE(folder);
    all.folder = folder;
    const toolResult r = findFiles(base::Context(), toolsFor(h, 1), all);
    EXPECT_FALSE(r.isError) << r.content.at(0).text;
    found = parsed(r);
    EXPECT_EQ(listed(found, "found"), Strings{}) << r.content.at(0).text;
    EXPECT_EQ(listed(found, "folders_not_readable"),
              (Strings{std::string(folder) + " (another disk)"}));
  }

  // Nor is a file in one offered to the Trash.
  bool asked = false;
  Tools tools = toolsFor(h, 1);
  tools.confirm = [&asked](const base::Context&, const std::string&,
                           const std::vector<std::string>&) {
    asked = true;
    return true;
  };
  for (const char* given : {"Documents/keys/secret.txt", "etcview/big"}) {
    const toolResult r = moveToTrash(base::Context(), tools, {given});
    EXPECT_TRUE(r.isError) << given;
    EXPECT_NE(r.content.at(0).text.find("another mount"), std::string::npos)
        << r.content.at(0).text;
  }
  EXPECT_FALSE(asked);
  EXPECT_TRUE(std::filesystem::exists(h.path("src/secret.txt")));
}

// A file bind-mounted over a name in the home folder shows the outside
// file's size and time: neither tool lists it, on one thread or several,
// and both name it as another disk. A search that starts at it lists
// nothing.
TEST(BindMount, AFileMountedInTheHomeIsAnotherDisk) {
  TempHome h;
  h.file("docs/kept.txt", 2'000'000'000);
  h.file("docs/view.txt", 1);
  h.file("top.txt", 1);
  h.outsideFile("big.txt", 6'500'000'000);
  BindMount inDocs(h.root() + "/outside/big.txt", h.path("docs/view.txt"));
  SKIP_UNLESS_MOUNTED(inDocs);
  BindMount atTop(h.root() + "/outside/big.txt", h.path("top.txt"));
  SKIP_UNLESS_MOUNTED(atTop);
  const Strings named = {"docs/view.txt (another disk)",
                         "top.txt (another disk)"};
  for (int cores : {1, 8}) {
    SCOPED_TRACE(cores);
    const json::Record usage =
        parsed(diskUsage(base::Context(), toolsFor(h, cores), 30));
    EXPECT_EQ(listed(usage, "home_largest_files"), (Strings{"docs/kept.txt"}));
    EXPECT_EQ(listed(usage, "folders_not_readable"), named);
    findArgs txt;
    txt.name = "*.txt";
    const json::Record found =
        parsed(findFiles(base::Context(), toolsFor(h, cores), txt));
    EXPECT_EQ(listed(found, "found"), (Strings{"docs/kept.txt"}));
    EXPECT_EQ(listed(found, "folders_not_readable"), named);
  }
  findArgs at;
  at.folder = "docs/view.txt";
  const json::Record found =
      parsed(findFiles(base::Context(), toolsFor(h, 4), at));
  EXPECT_EQ(listed(found, "found"), Strings{});
  EXPECT_EQ(listed(found, "folders_not_readable"),
            (Strings{"docs/view.txt (another disk)"}));
}

}  // namespace
}  // namespace tools
