#include "client/tools/disk_usage.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "client/os/device.h"
#include "client/paths/protected_places.h"
#include "client/tools/testing/tools_for.h"
#include "platform/fs/testing/temp_home.h"
#include "platform/stats/testing/fake_stats.h"

namespace tools {
namespace {

using platform::testing::TempHome;
using testing::toolsFor;
using Strings = std::vector<std::string>;

constexpr int64_t kGB = 1'000'000'000;

json::Record usage(const Tools& tools, int64_t top,
                   const base::Context& ctx = base::Context()) {
  toolResult r = diskUsage(ctx, tools, top);
  EXPECT_FALSE(r.isError) << r.content.at(0).text;
  auto v = json::parse(r.content.at(0).text);
  EXPECT_TRUE(v.ok());
  return v.ok() ? v.value().as<json::Record>() : json::Record{};
}

const json::Value* member(const json::Record& doc, std::string_view key) {
  for (const auto& [k, v] : doc)
    if (k == key) return &v;
  return nullptr;
}

// "path size" for each listed entry; empty for null.
Strings listed(const json::Record& doc, std::string_view key) {
  Strings out;
  const json::Value* v = member(doc, key);
  if (v == nullptr || v->isNull()) return out;
  for (const auto& e : v->as<json::Array>()) {
    const auto& r = e.as<json::Record>();
    out.push_back(r.at(0).second.as<std::string>() + " " +
                  r.at(1).second.as<std::string>());
  }
  return out;
}

TEST(UsageTally, KeepsTheTrueLargestFiles) {
  // Many small files, then a very large one, then several large ones: every
  // large one must be kept, whatever came before.
  UsageTally tally(10);
  for (int i = 0; i < 2500; ++i) tally.add("small/" + std::to_string(i), 1000);
  tally.add("big/ten", 10 * kGB);
  for (int i = 1; i <= 5; ++i)
    tally.add("big/five" + std::to_string(i), 5 * kGB);
  std::vector<SizedPath> files = tally.largestFiles();
  ASSERT_EQ(files.size(), 10u);
  EXPECT_EQ(files[0], (SizedPath{"big/ten", 10 * kGB}));
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(files[i].n, 5 * kGB) << i;
  for (int i = 6; i < 10; ++i) EXPECT_EQ(files[i].n, 1000) << i;
}

// Files of equal size are listed by path, however the walk met them and
// however many tallies the walk kept apart.
TEST(UsageTally, EqualSizesInPathOrderWhateverTheOrderAdded) {
  const std::vector<SizedPath> files = {{"b/x", 5},   {"a/y", 5},  {"a/x", 5},
                                        {"c", 9},     {"a b", 5},  {"a/z", 1},
                                        {"d/e/f", 5}, {"a/x/y", 5}};
  const std::vector<SizedPath> want = {
      {"c", 9}, {"a b", 5}, {"a/x", 5}, {"a/x/y", 5}, {"a/y", 5}};
  for (int rotate = 0; rotate < 8; ++rotate) {
    std::vector<SizedPath> order = files;
    std::rotate(order.begin(), order.begin() + rotate, order.end());
    UsageTally whole(5), left(5), right(5);
    for (size_t i = 0; i < order.size(); ++i) {
      whole.add(order[i].path, order[i].n);
      (i % 3 == 0 ? left : right).add(order[i].path, order[i].n);
    }
    EXPECT_EQ(whole.largestFiles(), want) << rotate;
    left.merge(std::move(right));
    EXPECT_EQ(left.largestFiles(), want) << rotate;
    EXPECT_EQ(left.largestFolders(), whole.largestFolders()) << rotate;
  }
}

TEST(UsageTally, SumsFirstAndSecondLevelFolders) {
  UsageTally tally(30);
  tally.add("top.bin", 7);       // in the home folder: no folder
  tally.add("Documents/a", 10);  // first level only
  tally.add("Documents/Projects/b", 20);
  tally.add("Documents/Projects/x/y/c", 30);
  tally.add("Music/d", 5);
  tally.add("Documents/Other/e", 1);
  std::vector<SizedPath> folders = tally.largestFolders();
  EXPECT_EQ(folders, (std::vector<SizedPath>{{"Documents", 61},
                                             {"Documents/Projects", 50},
                                             {"Music", 5},
                                             {"Documents/Other", 1}}));
}

TEST(DiskUsage, SmallerLargeFilesStillListedAfterAHugeOne) {
  // Thousands of small files, then a huge one, then five large ones: the
  // large ones belong among the largest even though the huge one came first.
  TempHome h;
  for (int i = 0; i < 2500; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "a/f%04d", i);
    h.file(name, 100);
  }
  h.file("b/ten", 10 * kGB);  // sparse: no real space taken
  for (int i = 1; i <= 5; ++i) h.file("c/five" + std::to_string(i), 5 * kGB);
  json::Record doc = usage(toolsFor(h), 10);
  Strings files = listed(doc, "home_largest_files");
  ASSERT_EQ(files.size(), 10u);
  EXPECT_EQ(files[0], "b/ten 10.0 GB");
  for (int i = 1; i <= 5; ++i)
    EXPECT_EQ(files[i].substr(0, 6), "c/five") << files[i];
  EXPECT_EQ(listed(doc, "home_largest_folders"),
            (Strings{"c 25.0 GB", "b 10.0 GB", "a 0.0 GB"}));
}

TEST(DiskUsage, TopLimits) {
  TempHome h;
  for (int i = 0; i < 40; ++i) h.file("d" + std::to_string(i) + "/f", 1000 + i);
  Tools tools = toolsFor(h);
  const std::pair<int64_t, size_t> cases[] = {
      {0, 10},         {-1, 10}, {31, 10}, {INT64_MIN, 10},
      {INT64_MAX, 10}, {30, 30}, {1, 1},   {10, 10}};
  for (const auto& [top, want] : cases) {
    json::Record doc = usage(tools, top);
    EXPECT_EQ(listed(doc, "home_largest_files").size(), want) << top;
    EXPECT_EQ(listed(doc, "home_largest_folders").size(), want) << top;
  }
  Strings one = listed(usage(tools, 1), "home_largest_files");
  EXPECT_EQ(one, (Strings{"d39/f 0.0 GB"}));
}

TEST(DiskUsage, DocumentForm) {
  TempHome h;
  h.file("Documents/report.pdf", 5'000'000);
  h.file("Documents/Projects/big.iso", 3 * kGB);
  h.file("loose.bin", 2 * kGB);
  h.file(".ssh/id_rsa", 9 * kGB);  // protected: never counted
  json::Record doc = usage(toolsFor(h), 0);
  Strings keys;
  for (const auto& [k, v] : doc) keys.push_back(k);
  EXPECT_EQ(keys, (Strings{"computer", "disks", "home_largest_files",
                           "home_largest_folders", "not_scanned"}));
  EXPECT_TRUE(member(doc, "disks")->isNull());  // no provider here
  EXPECT_EQ(member(doc, "not_scanned")->as<std::string>(), paths::kNotScanned);
  EXPECT_EQ(listed(doc, "home_largest_folders"),
            (Strings{"Documents 3.0 GB", "Documents/Projects 3.0 GB"}));
  EXPECT_EQ(listed(doc, "home_largest_files"),
            (Strings{"Documents/Projects/big.iso 3.0 GB", "loose.bin 2.0 GB",
                     "Documents/report.pdf 0.0 GB"}));
}

// The protected places by the names this system's users know them: the
// Mac's Library folder is nothing to a Linux user.
TEST(DiskUsage, NotScannedSpeaksOfThisSystem) {
#ifdef __APPLE__
  EXPECT_EQ(paths::kNotScanned,
            "protected places (keys, browser profiles, messengers, macOS "
            "Library) are never scanned");
#else
  EXPECT_EQ(paths::kNotScanned,
            "protected places (keys, browser profiles, messengers, password "
            "stores) are never scanned");
#endif
}

TEST(DiskUsage, EmptyHomeAndLooseFiles) {
  TempHome h;
  h.dir("Empty/Deeper");
  json::Record empty = usage(toolsFor(h), 10);
  EXPECT_TRUE(member(empty, "home_largest_folders")->isNull());
  EXPECT_TRUE(member(empty, "home_largest_files")->isNull());
  h.file("loose.bin", 10);
  json::Record loose = usage(toolsFor(h), 10);
  EXPECT_TRUE(member(loose, "home_largest_folders")->isNull());
  EXPECT_EQ(listed(loose, "home_largest_files"), (Strings{"loose.bin 0.0 GB"}));
}

TEST(DiskUsage, CancelledScanIsIncomplete) {
  TempHome h;
  h.file("a/b", 10);
  base::CancelSource source{base::Context()};
  source.cancel();
  json::Record doc = usage(toolsFor(h), 10, source.context());
  EXPECT_EQ(member(doc, "scan_incomplete")->as<std::string>(),
            "the scan stopped at its time limit; sizes are lower bounds");
  EXPECT_TRUE(member(doc, "home_largest_files")->isNull());
  EXPECT_EQ(member(doc, "folders_not_readable"), nullptr);
}

TEST(DiskUsage, ListsUnreadableFolders) {
  TempHome h;
  h.file("open/a", 10);
  h.file("shut/b", 10);
  h.locked("shut");
  Tools tools = toolsFor(h);
  std::string text = platform::testing::runUnprivileged([&](int fd) {
    platform::testing::writeAll(
        fd, diskUsage(base::Context(), tools, 10).content[0].text);
  });
  auto v = json::parse(text);
  ASSERT_TRUE(v.ok()) << text;
  const json::Record& doc = v.value().as<json::Record>();
  EXPECT_EQ(*member(doc, "folders_not_readable"),
            json::Value(json::Array{"shut"}));
  EXPECT_EQ(listed(doc, "home_largest_files"), (Strings{"open/a 0.0 GB"}));
  EXPECT_EQ(member(doc, "scan_incomplete"), nullptr);
}

platform::DiskUsage disk(uint64_t total, uint64_t free, double percent) {
  return platform::DiskUsage{total, free, total - free, percent};
}

TEST(DiskList, RootAndVolumesOnceAndLargerThanOneGB) {
  platform::FakeStats stats;
  stats.partitions = std::vector<platform::Partition>{
      {"d1", "/", "apfs"},
      {"d1", "/", "apfs"},  // listed twice: reported once
      {"d2", "/Volumes", "apfs"},
      {"d3", "/mnt/Volumes/x", "apfs"},
      {"d4", "/Volumes/Exact", "exfat"},
      {"d5", "/Volumes/Bigger", "exfat"},
      {"d6", "/Volumes/Broken", "exfat"},
      {"d7", "/System/Volumes/Data", "apfs"},
  };
  stats.usage.insert_or_assign("/", disk(500 * kGB, 120 * kGB, 75.5));
  stats.usage.insert_or_assign("/Volumes", disk(10 * kGB, 1, 1));
  stats.usage.insert_or_assign("/mnt/Volumes/x", disk(10 * kGB, 1, 1));
  stats.usage.insert_or_assign("/Volumes/Exact", disk(kGB, 0, 100));
  stats.usage.insert_or_assign("/Volumes/Bigger", disk(kGB + 1, kGB / 2, 49.4));
  stats.usage.insert_or_assign("/System/Volumes/Data", disk(10 * kGB, 1, 1));
  json::Array disks = diskList(base::Context(), stats);
  EXPECT_EQ(stats.partitionsAll, std::vector<bool>{false});  // physical only
  json::Array want = {
      json::Map{{"disk", "/"},
                {"total", "500.0 GB"},
                {"free", "120.0 GB"},
                {"used_percent", 76}},
      json::Map{{"disk", "/Volumes/Bigger"},
                {"total", "1.0 GB"},
                {"free", "0.5 GB"},
                {"used_percent", 49}},
  };
  EXPECT_EQ(disks, want);
}

TEST(DiskList, AProviderThatChoseItsDisksHasEachListedOnce) {
  platform::FakeStats stats;
  stats.showsEveryDisk = true;
  stats.partitions = std::vector<platform::Partition>{
      {"/dev/sda1", "/", "ext4"},
      {"/dev/sda2", "/home", "ext4"},
      {"/dev/sda2", "/home", "ext4"},
      {"/dev/sda3", "/boot/efi", "vfat"},
      {"/dev/sdb1", "/media/me/USB Диск", "exfat"},
      {"/dev/sdc1", "/media/me/Hung", "ext4"},
  };
  stats.usage.insert_or_assign("/", disk(50 * kGB, 20 * kGB, 60));
  stats.usage.insert_or_assign("/home", disk(400 * kGB, 100 * kGB, 75));
  stats.usage.insert_or_assign("/boot/efi", disk(kGB / 2, 1, 1));
  stats.usage.insert_or_assign("/media/me/USB Диск",
                               disk(64 * kGB, 32 * kGB, 50));
  json::Array disks = diskList(base::Context(), stats);
  std::vector<std::string> points;
  for (const json::Value& d : disks)
    points.push_back(d.as<json::Map>().at("disk").as<std::string>());
  EXPECT_EQ(points,
            (std::vector<std::string>{"/", "/home", "/media/me/USB Диск"}));
}

TEST(DiskList, UnreadablePartitionsGiveNull) {
  TempHome h;
  platform::FakeStats stats;
  Tools tools = toolsFor(h);
  tools.stats = &stats;
  EXPECT_TRUE(member(usage(tools, 10), "disks")->isNull());
  stats.partitions = std::vector<platform::Partition>{{"d", "/", "apfs"}};
  stats.usage.insert_or_assign("/", disk(2 * kGB, kGB, 50));
  json::Record doc = usage(tools, 10);
  const json::Value* disks = member(doc, "disks");
  ASSERT_TRUE(disks->is<json::Array>());
  EXPECT_EQ(disks->as<json::Array>().size(), 1u);
}

}  // namespace
}  // namespace tools
