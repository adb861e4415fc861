#include "client/paths/policy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace paths {
namespace {

namespace fs = std::filesystem;

TEST(Norm, LowerCasesAndDropsOneTrailingSlash) {
  EXPECT_EQ(norm("Library/"), "library");
  EXPECT_EQ(norm("A//"), "a/");
  EXPECT_EQ(norm("Документы"), "документы");
  EXPECT_EQ(norm("/"), "");
  EXPECT_EQ(norm(""), "");
}

TEST(Clean, FollowsTheLexicalRules) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "."},
      {"/", "/"},
      {"//a///b/", "/a/b"},
      {"/a/./b/.", "/a/b"},
      {"/a/b/../c", "/a/c"},
      {"/../x", "/x"},
      {"/a/../../..", "/"},
      {"a/../..", ".."},
      {"../../x/..", "../.."},
      {"./", "."},
      {"a/b/../../c/", "c"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(clean(in), want) << in;
}

TEST(Rel, IsLexicalAndKnowsOutside) {
  struct Case {
    std::string_view home, path;
    Relative want;
  };
  const Case cases[] = {
      {"/h", "/h", {"", true}},
      {"/h/", "/h/./", {"", true}},
      {"/h", "/h/a/b", {"a/b", true}},
      {"/h", "/h/a/../b", {"b", true}},
      {"/h", "/h/..", {}},
      {"/h", "/hx", {}},
      {"/h", "/h/../h2/x", {}},
      {"/h", "/", {}},
      {"/h", "x", {}},  // one absolute, one relative
      {"h", "/h", {}},
      {"/", "/a", {"a", true}},
      {"/", "/", {"", true}},
      {"a", "a/b", {"b", true}},
      {".", "b", {"b", true}},
      {".", "../b", {}},
      {"/h", "/h/...", {"...", true}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rel(c.home, c.path), c.want) << c.home << " " << c.path;
}

TEST(Denied, FollowsTheTables) {
  const Policy policy;
  const std::pair<std::string_view, bool> cases[] = {
      {"", false},
      {".ssh", true},
      {".ssh/config", true},
      {".SSH", true},
      {".sshkeys", false},
      {"library", true},
      {"Library/Caches", true},
      {"Library2", false},
      {"Documents/Library", false},
      {".config/gh/hosts.yml", true},
      {".config/ghost", false},
      {".local/share/keyrings/login.keyring", true},
      {"AppData/Local/Google/Chrome/User Data/Default", true},
      {"appdata/local/google/chrome", false},
      {"project/.env", true},
      {"project/.env.local", false},
      {"project/.env/x", true},
      {"old/ID_RSA", true},
      {"x/TDATA/y", true},
      {"Library.keychain", true},
      {"certs/server.PEM", true},
      {".pem", true},
      {"notes.pem.txt", false},
      {"archive", false},
      {"a.b/c", false},  // the extension is the last segment's
      {"Documents/Pitch deck.key", true},
      {"wallet.dat.bak", false},
  };
  for (const auto& [path, want] : cases)
    EXPECT_EQ(policy.denied(path), want) << path;
}

TEST(Denied, ExtraPrefixesProtectLikeTableEntries) {
  const Policy policy({".config/VostrelConnect"});
  EXPECT_TRUE(policy.denied(".config/vostrelconnect"));
  EXPECT_TRUE(policy.denied(".config/VostrelConnect/config.json"));
  EXPECT_FALSE(policy.denied(".config/VostrelConnectX"));
  EXPECT_FALSE(policy.denied(".config"));
  EXPECT_TRUE(policy.denied(".ssh"));
  EXPECT_FALSE(Policy().denied(".config/VostrelConnect/config.json"));
}

// A walk checks one name at a time below folders that are not protected;
// that must agree with the whole-path check everywhere.
TEST(Denied, ChildCheckAgreesWithWholePath) {
  const Policy policy({"Work/Secret Stuff"});
  const std::string_view paths[] = {
      ".ssh/id_rsa",
      ".config/gh",
      ".config/git/config",
      ".config/gcloud/x",
      ".local/share/keyrings",
      ".local/share/other/keyrings",
      "AppData/Local/Microsoft/Edge/User Data/Default",
      "AppData/Local/Microsoft/Edge/Other",
      "AppData/Roaming/Mozilla/Firefox",
      "Work/Secret Stuff/a",
      "work/secret stuff",
      "Work/Secret Stuffing",
      "Documents/certs/client.p12",
      "Documents/deep/a/b/c/.env",
      "Documents/deep/a/b/c/notes.txt",
      "Library",
  };
  for (std::string_view path : paths) {
    std::string normRel;
    bool below = policy.prefixBelow("");
    std::string_view rest = path;
    for (;;) {
      size_t slash = rest.find('/');
      std::string name = norm(rest.substr(0, slash));
      if (!normRel.empty()) normRel += '/';
      normRel += name;
      const std::string soFar(path.substr(
          0, path.size() - rest.size() + std::min(slash, rest.size())));
      bool denied = policy.deniedChild(below, normRel, name);
      ASSERT_EQ(denied, policy.denied(soFar)) << soFar;
      if (denied || slash == std::string_view::npos) break;
      below = below && policy.prefixBelow(normRel);
      rest.remove_prefix(slash + 1);
    }
  }
}

TEST(IsProtectedTop, OnlyTheHomeAndTheMainFolders) {
  const std::pair<std::string_view, bool> cases[] = {
      {"", true},          {"Desktop", true},         {"desktop", true},
      {"Desktop/", true},  {"APPLICATIONS", true},    {"Desktop/a.txt", false},
      {"Projects", false}, {"Documents/Work", false}, {"Library", false},
  };
  for (const auto& [path, want] : cases)
    EXPECT_EQ(isProtectedTop(path), want) << path;
}

// A real home folder for the cases that resolve links.
class Resolve : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vc-policy-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = fs::canonical(tmpl);
    home_ = root_ / "home";
    for (const char* d :
         {"home/Documents", "home/.ssh", "home/Projects", "outside"})
      fs::create_directories(root_ / d);
    for (const char* f : {"home/Documents/a.txt", "home/.ssh/config",
                          "outside/x.txt", "home/~"})
      std::ofstream(root_ / f) << "x";
    fs::create_symlink(root_ / "outside/x.txt", home_ / "out-link");
    fs::create_symlink(home_ / ".ssh/config", home_ / "keys");
    fs::create_symlink("Documents", home_ / "docs");
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string home() const { return home_.string(); }

  fs::path root_, home_;
};

TEST_F(Resolve, GivesTheCheckedPath) {
  const Policy policy;
  const std::string h = home();
  const std::pair<std::string, Resolved> cases[] = {
      {"", {h, ""}},
      {" \t ", {h, ""}},
      {"~/", {h, ""}},
      {"~", {h + "/~", "~"}},
      {"~/Documents", {h + "/Documents", "Documents"}},
      {"~\\Documents", {h + "/Documents", "Documents"}},
      {"~/~\\Documents/", {h + "/Documents", "Documents"}},
      {"Documents/a.txt", {h + "/Documents/a.txt", "Documents/a.txt"}},
      {h + "//Documents/./a.txt", {h + "/Documents/a.txt", "Documents/a.txt"}},
      {"docs/a.txt", {h + "/Documents/a.txt", "Documents/a.txt"}},
      {"  Projects  ", {h + "/Projects", "Projects"}},
  };
  for (const auto& [given, want] : cases) {
    auto r = policy.resolve(h, given);
    ASSERT_TRUE(r.ok()) << given << ": " << r.error();
    EXPECT_EQ(r.value(), want) << given;
  }
}

TEST_F(Resolve, RefusesOutsideProtectedAndMissing) {
  const Policy policy({"Projects"});
  const std::string h = home();
  const std::string many(3000, '/');
  std::string dotdots;
  for (int i = 0; i < 2000; ++i) dotdots += "../";
  std::string segments;
  for (int i = 0; i < 5000; ++i) segments += "a/";
  const std::pair<std::string, std::string> cases[] = {
      {"/etc/hosts", std::string(kOutsideHome)},
      {"../x", std::string(kOutsideHome)},
      {h + "/../outside/x.txt", std::string(kOutsideHome)},
      {"Documents/" + dotdots + "etc", std::string(kOutsideHome)},
      {"out-link", std::string(kOutsideHome)},
      {"Documents/../.ssh/config", std::string(kProtected)},
      {".SSH", std::string(kProtected)},
      {"library", std::string(kProtected)},
      {"Library/Caches", std::string(kProtected)},
      {"project/.env", std::string(kProtected)},
      {"old/ID_RSA", std::string(kProtected)},
      {"certs/server.PEM", std::string(kProtected)},
      {"keys", std::string(kProtected)},  // its target is in .ssh
      {"projects/x", std::string(kProtected)},
      {"nope.txt", h + "/nope.txt: no such file or directory"},
      {"Library2", h + "/Library2: no such file or directory"},
      {"project/.env.local",
       h + "/project/.env.local: no such file or directory"},
      {"notes.pem.txt", h + "/notes.pem.txt: no such file or directory"},
      {many + "x", std::string(kOutsideHome)},
  };
  for (const auto& [given, want] : cases) {
    auto r = policy.resolve(h, given);
    ASSERT_FALSE(r.ok()) << given;
    EXPECT_EQ(r.error().message, want) << given;
  }
  // A NUL byte would end the path early at the system call.
  const std::string nul("Documents/a.txt\0x", 17);
  auto r = policy.resolve(h, nul);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, h + "/" + nul + ": invalid argument");
  // Thousands of segments: refused by the system, not by a crash.
  auto deep = policy.resolve(h, segments + "x");
  EXPECT_FALSE(deep.ok());
}

TEST_F(Resolve, TakesNamesThatAreNotUtf8OrHoldNewlines) {
  const Policy policy;
  for (std::string name : {"\xFF\xFE.txt", "line\nbreak.txt"}) {
    std::ofstream(home_ / name) << "x";
    auto r = policy.resolve(home(), name);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value().rel, name);
  }
}

TEST_F(Resolve, EmptyHomeHoldsNothing) {
  const Policy policy;
  EXPECT_EQ(policy.resolve("", "").value(), (Resolved{"", ""}));
  for (std::string_view given : {"~/", "x", "/etc", "."}) {
    auto r = policy.resolve("", given);
    ASSERT_FALSE(r.ok()) << given;
    EXPECT_EQ(r.error().message, kOutsideHome);
  }
}

TEST_F(Resolve, SettingsFolderPrefixes) {
  const std::vector<std::string> files = {"config.json", "connect.log"};
  fs::create_directories(home_ / ".config/VostrelConnect");
  fs::create_symlink(home_ / ".config", root_ / "cfg-link");
  EXPECT_EQ(settingsPrefixes(home(), home() + "/.config/VostrelConnect", files),
            std::vector<std::string>{".config/VostrelConnect"});
  EXPECT_EQ(settingsPrefixes(
                home(), (root_ / "cfg-link/VostrelConnect").string(), files),
            std::vector<std::string>{".config/VostrelConnect"});
  EXPECT_EQ(settingsPrefixes(home(), home(), files), files);
  EXPECT_TRUE(
      settingsPrefixes(home(), (root_ / "outside").string(), files).empty());
  EXPECT_TRUE(settingsPrefixes("", home(), files).empty());

  const Policy policy(
      settingsPrefixes(home(), home() + "/.config/VostrelConnect", files));
  std::ofstream(home_ / ".config/VostrelConnect/config.json") << "{}";
  auto r = policy.resolve(home(), "~/.config/VostrelConnect/config.json");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, kProtected);
}

}  // namespace
}  // namespace paths
