#include "platform/fs/entry_status.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/unique_fd.h"
#include "platform/fs/mount.h"
#include "platform/fs/testing/temp_home.h"

namespace platform {
namespace {

// Each entry gets a time of its own, so a followed link shows its target's.
TEST(EntryStatus, KindSizeTimeAndMountWithLinksNotFollowed) {
  testing::TempHome t;
  t.file("file", 12);
  t.dir("sub");
  t.link("link", "file");
  const base::UniqueFd fd(
      ::open(t.home().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(fd);

  struct Case {
    const char* name;
    bool isDir, isLink;
    int64_t size;  // a link's is its target's name; a folder's is not known
    timespec mtime;
  };
  const Case cases[] = {
      {"file", false, false, 12, {1700000001, 111}},
      {"sub", true, false, -1, {1700000002, 222}},
      {"link", false, true, 4, {1700000003, 333}},
  };
  for (const Case& c : cases) {
    const timespec times[2] = {c.mtime, c.mtime};
    ASSERT_EQ(::utimensat(fd.get(), c.name, times, AT_SYMLINK_NOFOLLOW), 0);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct stat st;
    ASSERT_EQ(::fstatat(fd.get(), c.name, &st, AT_SYMLINK_NOFOLLOW), 0);
    for (const bool wantMount : {false, true}) {
      const auto got = entryStatus(fd.get(), c.name, wantMount);
      ASSERT_TRUE(got.ok()) << got.error();
      const EntryStatus& s = got.value();
      EXPECT_EQ(s.isDir, c.isDir);
      EXPECT_EQ(s.isLink, c.isLink);
      if (c.size >= 0) {
        EXPECT_EQ(s.size, c.size);
      }
      EXPECT_EQ(s.dev, static_cast<int64_t>(st.st_dev));
      EXPECT_EQ(s.mtimeSec, c.mtime.tv_sec);
      EXPECT_EQ(s.mtimeNsec, c.mtime.tv_nsec);
      // Where the system tells mounts apart (Linux), the same as asked apart.
      EXPECT_EQ(s.mount, wantMount ? mountIdOf(fd.get(), c.name) : 0u);
    }
  }

  const auto missing = entryStatus(fd.get(), "no-such-entry", true);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().errnum, ENOENT);
}

}  // namespace
}  // namespace platform
