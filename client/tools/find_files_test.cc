#include "client/tools/find_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <tuple>

#include "client/os/device.h"
#include "client/tools/testing/tools_for.h"
#include "platform/fs/testing/temp_home.h"

namespace tools {
namespace {

using Strings = std::vector<std::string>;
using platform::testing::TempHome;
using testing::toolsFor;

// The document a search gave, read back.
struct Found {
  json::Record doc;
  bool isError = false;
  std::string text;

  const json::Value* get(std::string_view key) const {
    for (const auto& [k, v] : doc)
      if (k == key) return &v;
    return nullptr;
  }
  bool has(std::string_view key) const { return get(key) != nullptr; }
  Strings paths() const {
    Strings out;
    const json::Value* found = get("found");
    if (found == nullptr || found->isNull()) return out;
    for (const auto& hit : found->as<json::Array>())
      out.push_back(hit.as<json::Record>()[0].second.as<std::string>());
    return out;
  }
};

Found search(const Tools& tools, findArgs args,
             const base::Context& ctx = base::Context()) {
  toolResult r = findFiles(ctx, tools, args);
  Found f;
  f.isError = r.isError;
  f.text = r.content.at(0).text;
  if (!r.isError) {
    auto v = json::parse(f.text);
    EXPECT_TRUE(v.ok()) << f.text;
    if (v.ok()) f.doc = v.value().as<json::Record>();
  }
  return f;
}

findArgs named(std::string name) {
  findArgs a;
  a.name = std::move(name);
  return a;
}

TEST(FindFiles, DocumentForm) {
  TempHome h;
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  h.file("Docs/Q3 Report final.docx", 2500, 1'681'726'500);  // 10:15 UTC
  Found f = search(toolsFor(h), named("REPORT"));
  ASSERT_FALSE(f.isError) << f.text;
  Strings keys;
  for (const auto& [k, v] : f.doc) keys.push_back(k);
  EXPECT_EQ(keys, (Strings{"computer", "found", "paths_are_relative_to"}));
  EXPECT_EQ(f.get("paths_are_relative_to")->as<std::string>(),
            "the home folder");
  const auto& hit = f.get("found")->as<json::Array>().at(0).as<json::Record>();
  ASSERT_EQ(hit.size(), 3u);
  EXPECT_EQ(hit[0], (std::pair<std::string, json::Value>(
                        "path", "Docs/Q3 Report final.docx")));
  EXPECT_EQ(hit[1], (std::pair<std::string, json::Value>("size", "2 KB")));
  EXPECT_EQ(hit[2], (std::pair<std::string, json::Value>("modified",
                                                         "2023-04-17 10:15")));
  ::unsetenv("TZ");
  ::tzset();
}

TEST(FindFiles, LimitRules) {
  TempHome h;
  for (int i = 0; i < 120; ++i) h.file("f" + std::to_string(1000 + i));
  Tools tools = toolsFor(h);
  const std::pair<int64_t, size_t> cases[] = {{0, 30},    {-5, 30}, {101, 30},
                                              {100, 100}, {1, 1},   {30, 30}};
  for (const auto& [limit, want] : cases) {
    findArgs a = named("f");
    a.limit = limit;
    Found f = search(tools, a);
    EXPECT_EQ(f.paths().size(), want) << limit;
    EXPECT_TRUE(f.has("more_results")) << limit;
  }
  // The first hits in walk order.
  findArgs one = named("f");
  one.limit = 1;
  EXPECT_EQ(search(tools, one).paths(), (Strings{"f1000"}));
}

TEST(FindFiles, MoreResultsOnlyWhenMoreMatched) {
  TempHome h;
  for (const char* f : {"a1", "a2", "a3", "b1"}) h.file(f);
  findArgs a = named("a");
  a.limit = 3;
  Found exact = search(toolsFor(h), a);
  EXPECT_EQ(exact.paths(), (Strings{"a1", "a2", "a3"}));
  EXPECT_FALSE(exact.has("more_results"));
  h.file("a4");
  Found more = search(toolsFor(h), a);
  EXPECT_EQ(more.paths(), (Strings{"a1", "a2", "a3"}));
  EXPECT_EQ(more.get("more_results")->as<std::string>(),
            "there are more matches; narrow the search");
}

TEST(FindFiles, NoMatchIsNull) {
  TempHome h;
  h.file("a.txt");
  Found f = search(toolsFor(h), named("zzz"));
  ASSERT_TRUE(f.has("found"));
  EXPECT_TRUE(f.get("found")->isNull());
}

TEST(FindFiles, PatternRules) {
  TempHome h;
  for (const char* f : {"Q3 Report final.docx", "notes.pdf", "xabcx", "axc",
                        "Отчёт.PDF", "sub/report.txt"})
    h.file(f);
  Tools tools = toolsFor(h);
  const std::pair<std::string, Strings> cases[] = {
      {"REPORT", {"Q3 Report final.docx", "sub/report.txt"}},
      {"*.PDF", {"notes.pdf", "Отчёт.PDF"}},
      {"a?c", {"axc", "xabcx"}},  // stars put around it
      {"  ОТЧЁТ ", {"Отчёт.PDF"}},
      {"",
       {"Q3 Report final.docx", "axc", "notes.pdf", "sub/report.txt", "xabcx",
        "Отчёт.PDF"}},
      {"sub", {}},           // folders are never hits
      {"*sub*report*", {}},  // the name alone, not the path
      {"[", {}},
      {"\\", {}},
      {std::string(1000, '*'),
       {"Q3 Report final.docx", "axc", "notes.pdf", "sub/report.txt", "xabcx",
        "Отчёт.PDF"}},
  };
  for (const auto& [pattern, want] : cases)
    EXPECT_EQ(search(tools, named(pattern)).paths(), want) << pattern;
}

// Names stored decomposed, as macOS's older file system wrote them, and
// names written composed match the same patterns and extensions, whichever
// form the pattern comes in.
TEST(FindFiles, ComposedAndDecomposedNamesMatchAlike) {
  TempHome h;
  for (const char* f :
       {"Отче\u0308т 2023.pdf", "Отчёт итог.PDF", "Re\u0301sume\u0301 old.docx",
        "Résumé.docx", "bad\xFFотчёт.txt", "menu.cafe\u0301"})
    h.file(f);
  Tools tools = toolsFor(h);
  const Strings reports = {"Отче\u0308т 2023.pdf", "Отчёт итог.PDF"};
  const std::tuple<std::string, std::string, Strings> cases[] = {
      {"отчёт*", "", reports},
      {"отче\u0308т*", "", reports},
      {"ОТЧЁТ",
       "",
       {"bad\uFFFDотчёт.txt", "Отче\u0308т 2023.pdf", "Отчёт итог.PDF"}},
      {"отч?т*", "", reports},  // ё is one character in either form
      {"отч[ё]т*", "", reports},
      {"отч[е\u0308]т*", "", reports},
      {"", "pdf", reports},
      {"Résumé", "", {"Re\u0301sume\u0301 old.docx", "Résumé.docx"}},
      {"re\u0301sume\u0301.*", "DOCX", {"Résumé.docx"}},
      {"", "CAFÉ", {"menu.cafe\u0301"}},
      {"", "cafe\u0301", {"menu.cafe\u0301"}},
      {"отчет*", "", {}},  // е and ё stay different letters
  };
  for (const auto& [pattern, ext, want] : cases) {
    findArgs a = named(pattern);
    a.extension = ext;
    EXPECT_EQ(search(tools, a).paths(), want) << pattern << " " << ext;
  }
}

TEST(FindFiles, ExtensionRules) {
  TempHome h;
  for (const char* f : {"a.pdf", "b.PDF", "c.pdf.txt", "d.tar.gz", "pdf", "e."})
    h.file(f);
  Tools tools = toolsFor(h);
  const std::pair<std::string, Strings> cases[] = {
      {".PDF", {"a.pdf", "b.PDF"}},
      {"pdf", {"a.pdf", "b.PDF"}},
      {"  pdf\t", {"a.pdf", "b.PDF"}},
      {"tar.gz", {}},
      {"gz", {"d.tar.gz"}},
      {"..pdf", {}},
  };
  for (const auto& [ext, want] : cases) {
    findArgs a;
    a.extension = ext;
    EXPECT_EQ(search(tools, a).paths(), want) << ext;
  }
}

TEST(FindFiles, AgeRules) {
  TempHome h;
  const int64_t now = ::time(nullptr);
  h.file("new", 1, now - 2 * 86400);
  h.file("old", 1, now - 12 * 86400);
  h.file("future", 1, now + 86400);
  Tools tools = toolsFor(h);
  const std::pair<int64_t, Strings> cases[] = {
      {5, {"future", "new"}},
      {30, {"future", "new", "old"}},
      {0, {"future", "new", "old"}},
      {-3, {"future", "new", "old"}},
      {1, {"future"}},
      {INT64_MAX, {"future", "new", "old"}},
  };
  for (const auto& [days, want] : cases) {
    findArgs a;
    a.modifiedWithinDays = days;
    EXPECT_EQ(search(tools, a).paths(), want) << days;
  }
}

TEST(FindFiles, FolderRules) {
  TempHome h;
  h.file("Docs/a.txt");
  h.file("Docs/deep/b.txt");
  h.file("c.txt");
  h.file(".ssh/config");
  h.outsideFile("o.txt");
  Tools tools = toolsFor(h);
  findArgs a;
  a.folder = "~/Docs";
  // Paths stay relative to the home folder.
  EXPECT_EQ(search(tools, a).paths(),
            (Strings{"Docs/a.txt", "Docs/deep/b.txt"}));
  a.folder = "Docs/a.txt";
  EXPECT_EQ(search(tools, a).paths(), (Strings{"Docs/a.txt"}));

  const std::pair<std::string, std::string> refusals[] = {
      {h.root() + "/outside",
       "cannot search there: path is outside the home folder"},
      {"../outside", "cannot search there: path is outside the home folder"},
      {".ssh", "cannot search there: path is in a protected location"},
      {"nope", "cannot search there: " + h.path("nope") +
                   ": no such file or directory"},
  };
  for (const auto& [folder, want] : refusals) {
    a.folder = folder;
    Found f = search(tools, a);
    EXPECT_TRUE(f.isError) << folder;
    EXPECT_EQ(f.text, want);
  }
}

TEST(FindFiles, NeverListsProtectedLinkedOrOutsideFiles) {
  TempHome h;
  h.file("Documents/report.txt");
  h.file(".ssh/report");
  h.file("project/.env");
  h.file("certs/report.pem");
  h.file("Library/report.txt");
  h.outsideFile("report-outside.txt");
  h.link("report-link.txt", h.path("Documents/report.txt"));
  h.link("linked", h.root() + "/outside");
  Tools tools = toolsFor(h);
  EXPECT_EQ(search(tools, named("report")).paths(),
            (Strings{"Documents/report.txt"}));
  EXPECT_EQ(search(tools, named(".env")).paths(), Strings{});
}

// A large folder of which the search takes little is held in short form
// while it waits to be visited: what it takes there, and the folders below
// it, come out as from a small folder, on one thread or several.
TEST(FindFiles, LargeFolderGivesEveryMatchInOrder) {
  TempHome h;
  for (int i = 0; i < 1500; ++i)
    h.file("big/file-" + std::to_string(10000 + i) + ".log");
  h.link("big/linked.txt", "file-10000.log");
  Strings want;
  for (int i = 0; i < 3; ++i) {
    want.push_back("big/match-" + std::to_string(i) + ".TXT");
    h.file(want.back());
  }
  for (int i = 10; i < 22; ++i) {
    want.push_back("big/sub-" + std::to_string(i) + "/inner.txt");
    h.file(want.back());
    h.file("big/sub-" + std::to_string(i) + "/.ssh/key.txt");
  }
  for (int threads : {1, 8}) {
    Tools tools = toolsFor(h);
    tools.walkThreads = threads;
    EXPECT_EQ(search(tools, named("txt")).paths(), want) << threads;
  }
}

// The Linux homes of browser profiles, messengers, key stores and tool
// credentials are passed over as the macOS ones are.
TEST(FindFiles, NeverListsLinuxProtectedPlaces) {
  TempHome h;
  for (const char* f :
       {".config/google-chrome/Default/Login Data",
        ".config/google-chrome/Default/Cookies",
        ".mozilla/firefox/x.default-release/logins.json",
        ".mozilla/firefox/x.default-release/key4.db",
        "snap/firefox/common/.mozilla/firefox/x/key4.db",
        ".var/app/com.google.Chrome/config/Cookies",
        ".config/Signal/config.json",
        ".local/share/TelegramDesktop/tdata/settings",
        ".config/keepassxc/keepassxc.ini", ".pki/nssdb/cert9.db", ".pgpass",
        ".npmrc", ".config/git/credentials", ".config/git/config",
        ".config/google-chrome-notes.txt"})
    h.file(f);
  Tools tools = toolsFor(h);
  EXPECT_EQ(search(tools, named("")).paths(),
            (Strings{".config/git/config", ".config/google-chrome-notes.txt"}));
  findArgs a;
  a.folder = ".config/google-chrome/Default";
  EXPECT_EQ(search(tools, a).text,
            "cannot search there: path is in a protected location");
}

TEST(FindFiles, CancelledSearchIsIncomplete) {
  TempHome h;
  h.file("a.txt");
  base::CancelSource source{base::Context()};
  source.cancel();
  Found f = search(toolsFor(h), named(""), source.context());
  EXPECT_FALSE(f.isError);
  EXPECT_EQ(f.get("search_incomplete")->as<std::string>(),
            "the search stopped at its time limit");
  EXPECT_TRUE(f.get("found")->isNull());
}

TEST(FindFiles, ListsUnreadableFolders) {
  TempHome h;
  h.file("open/report.txt");
  h.file("shut/report.txt");
  h.locked("shut");
  Tools tools = toolsFor(h);
  std::string text = platform::testing::runUnprivileged([&](int fd) {
    platform::testing::writeAll(
        fd, findFiles(base::Context(), tools, named("report")).content[0].text);
  });
  auto v = json::parse(text);
  ASSERT_TRUE(v.ok()) << text;
  Found f;
  f.doc = v.value().as<json::Record>();
  EXPECT_EQ(f.paths(), (Strings{"open/report.txt"}));
  EXPECT_EQ(*f.get("folders_not_readable"), json::Value(json::Array{"shut"}));
  EXPECT_FALSE(f.has("search_incomplete"));
}

}  // namespace
}  // namespace tools
