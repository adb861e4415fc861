#include "client/main/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "base/log.h"
#include "client/main/app.h"

namespace agent {
namespace {

namespace fs = std::filesystem;

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("config_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "config.json").string();
  }
  void TearDown() override {
    fs::permissions(dir_, fs::perms::owner_all);
    fs::remove_all(dir_);
  }
  void write(const std::string& text) { std::ofstream(path_) << text; }
  std::string read() {
    std::ifstream in(path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  mode_t mode() {
    struct stat st {};
    ::stat(path_.c_str(), &st);
    return st.st_mode & 0777;
  }

  fs::path dir_;
  std::string path_;
  Console console_ = Console::capture();
  base::Log log_;
};

const std::regex kCredentialFile(
    "\\{\n \"key\": \"vk_[A-Za-z0-9_-]{43}\",\n \"device_secret\": "
    "\"vs_[A-Za-z0-9_-]{43}\"\n\\}");

TEST_F(ConfigTest, FirstStartMakesAndSavesBothCredentials) {
  app a(path_, "", console_, log_);
  a.loadOrCreate();
  EXPECT_TRUE(std::regex_match(read(), kCredentialFile)) << read();
  EXPECT_EQ(mode(), 0600u);
  EXPECT_EQ(a.cfg.Key.size(), 46u);
  EXPECT_NE(a.cfg.Key.substr(3), a.cfg.DeviceSecret.substr(3));
  EXPECT_EQ(console_.captured(), "");
}

TEST_F(ConfigTest, ValidFileIsKeptAsItIs) {
  const std::string text =
      "{\"KEY\": \"vk_\", \"Device_Secret\": \"vs_x\", \"extra\": 1}";
  write(text);
  app a(path_, "", console_, log_);
  a.loadOrCreate();
  EXPECT_EQ(a.cfg.Key, "vk_");
  EXPECT_EQ(a.cfg.DeviceSecret, "vs_x");
  EXPECT_EQ(read(), text);
}

TEST_F(ConfigTest, UnusableFilesAreReplacedSilently) {
  const std::string cases[] = {
      "",
      "not json",
      "{\"key\":\"vk_abc\"}",
      "{\"key\":\"vk_abc\",\"device_secret\":\"vk_abc\"}",
      "{\"key\":\"xx_abc\",\"device_secret\":\"vs_abc\"}",
      "{\"key\":5,\"device_secret\":\"vs_abc\"}",
      "[\"vk_a\",\"vs_b\"]",
      std::string("\x00\xff\xfe{", 4),
      std::string(200000, '{'),
  };
  for (const auto& text : cases) {
    write(text);
    app a(path_, "", console_, log_);
    a.loadOrCreate();
    EXPECT_TRUE(std::regex_match(read(), kCredentialFile))
        << text.substr(0, 40);
    EXPECT_EQ(console_.captured(), "");
  }
}

// The file holds the device secret: whatever modes the person or another
// program left, every save leaves the file 0600 and its folder 0700.
TEST_F(ConfigTest, EverySaveLeavesTheFile0600AndTheFolder0700) {
  const std::pair<mode_t, mode_t> cases[] = {
      {0644, 0755}, {0640, 0750}, {0666, 0777}, {0400, 0700}, {0600, 0711}};
  for (const auto& [fileMode, folderMode] : cases) {
    SCOPED_TRACE(std::to_string(fileMode) + " " + std::to_string(folderMode));
    write("{\"key\":\"vk_old\"}");
    ASSERT_EQ(::chmod(path_.c_str(), fileMode), 0);
    ASSERT_EQ(::chmod(dir_.c_str(), folderMode), 0);
    // New credentials written into the file, as at a start that can't use
    // it.
    app a(path_, "", console_, log_);
    a.loadOrCreate();
    EXPECT_TRUE(std::regex_match(read(), kCredentialFile)) << read();
    EXPECT_EQ(mode(), 0600u);
    struct stat st {};
    ::stat(dir_.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
  EXPECT_EQ(console_.captured(), "");
}

// Something else than a regular file named config.json neither blocks the
// start (a named pipe would wait for a writer) nor is replaced: the agent
// goes on with new credentials in memory and says why it could not keep
// them.
TEST_F(ConfigTest, NonRegularFileIsNeitherReadNorReplaced) {
  struct Case {
    const char* kind;
    std::function<void(const std::string&)> make;
    mode_t type;
  };
  const Case cases[] = {
      {"a named pipe",
       [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       S_IFIFO},
      {"a folder", [](const std::string& p) { fs::create_directory(p); },
       S_IFDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    fs::remove_all(path_);
    c.make(path_);
    auto loaded = loadConfig(path_);
    ASSERT_FALSE(loaded.ok());
    const std::string why =
        path_ + ": not a regular file (" + c.kind + "); left as it is";
    EXPECT_EQ(loaded.error().message, why);

    Console console = Console::capture();
    app a(path_, "", console, log_);
    a.loadOrCreate();
    EXPECT_TRUE(usable(a.cfg));
    EXPECT_EQ(console.captured(),
              "Не удалось сохранить настройки: " + why + "\n");
    struct stat st {};
    ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, c.type);
    EXPECT_FALSE(fs::exists(path_ + ".tmp"));
  }

  // A link to a named pipe: neither the link nor the pipe is replaced.
  fs::remove_all(path_);
  const std::string pipe = (dir_ / "pipe").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  fs::create_symlink(pipe, path_);
  EXPECT_FALSE(loadConfig(path_).ok());
  EXPECT_FALSE(saveConfig(path_, {"vk_a", "vs_b"}).ok());
  EXPECT_TRUE(fs::is_symlink(path_));
}

// A save that can't complete must leave the old file whole: the pairing it
// holds would otherwise be lost at the next start.
TEST_F(ConfigTest, FailedSaveLeavesTheOldFileWholeAndSaysSo) {
  if (::geteuid() == 0) {
    // Root ignores folder permissions; make the new file's place unusable
    // instead: a folder where the temporary file would go.
    fs::create_directory(path_ + ".tmp");
    fs::create_directory(path_ + ".tmp/x");
  }
  write("{\"key\":\"vk_old\",\"device_secret\":\"vs_old\"}");
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  app a(path_, "", console_, log_);
  a.cfg = {"vk_new", "vs_new"};
  a.save();
  fs::permissions(dir_, fs::perms::owner_all);
  EXPECT_EQ(read(), "{\"key\":\"vk_old\",\"device_secret\":\"vs_old\"}");
  EXPECT_EQ(console_.captured().rfind("Не удалось сохранить настройки: ", 0),
            0u)
      << console_.captured();
  EXPECT_EQ(a.cfg.Key, "vk_new");  // the program goes on with the new pair
}

}  // namespace
}  // namespace agent
