#include "platform/fs/beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "platform/fs/testing/temp_home.h"

namespace platform {

using base::UniqueFd;

namespace {

using testing::TempHome;

// The system's error number of a failed open; 0 when it opened.
int errOf(const FdResult& r) {
  return r.ok() ? 0 : r.error().errnum;
}

// Both forms, the system's confined lookup and the stepwise one, give the
// same answers.
TEST(OpenFolderBeneath, OpensOnlyFoldersReachedWithoutLinks) {
  TempHome h;
  h.file("a/b/c/file");
  h.outsideFile("b/secret");
  h.link("to-outside", h.root() + "/outside");
  h.link("a/to-b", "b");
  h.link("a/b/to-top", h.home());
  struct Case {
    std::string rel;
    std::string inode;  // the folder it must open; empty: it must fail
  };
  const Case cases[] = {
      {"", h.home()},
      {".", h.home()},
      {"a/b", h.path("a/b")},
      {"a//b/./c/", h.path("a/b/c")},
      {"to-outside", ""},
      {"to-outside/b", ""},
      {"a/to-b", ""},
      {"a/to-b/c", ""},
      {"a/b/to-top/a", ""},
      {"a/b/c/file", ""},
      {"a/nope", ""},
      {"../outside", ""},
      {"a/../a", ""},
      {std::string("a\0b", 3), ""},
      // Absolute: looked up from the root whatever the base, if let through.
      {h.path("a/b"), ""},
      {"/", ""},
      {"//" + h.path("a"), ""},
  };
  UniqueFd home(::open(h.home().c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(home);
  for (auto open : {&openFolderBeneath, &openFolderStepwise}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.rel);
      FdResult opened = open(home.get(), c.rel);
      if (c.inode.empty()) {
        ASSERT_FALSE(opened.ok());
        EXPECT_NE(opened.error().errnum, 0);
        continue;
      }
      ASSERT_TRUE(opened.ok()) << opened.error();
      const UniqueFd& fd = opened.value();
      struct stat got, want;
      ASSERT_EQ(::fstat(fd.get(), &got), 0);
      ASSERT_EQ(::stat(c.inode.c_str(), &want), 0);
      EXPECT_EQ(got.st_ino, want.st_ino);
      EXPECT_EQ(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    }
  }
  const int link = errOf(openFolderBeneath(home.get(), "to-outside/b"));
  EXPECT_TRUE(link == ELOOP || link == ENOTDIR) << link;
  EXPECT_EQ(errOf(openFolderStepwise(home.get(), "../outside")), EXDEV);
  for (auto open :
       {&openFolderBeneath, &openFolderBeneathOnMount, &openFolderStepwise})
    EXPECT_EQ(errOf(open(home.get(), h.path("a"))), EXDEV);
  EXPECT_TRUE(leavesBase("/etc"));
  EXPECT_FALSE(leavesBase("etc/"));
}

TEST(LookupPiece, CutsAtTheLastSlashWithinTheLimit) {
  const struct {
    const char* rel;
    size_t limit, want;
  } cases[] = {
      {"abc", 3, 3},       {"abc", 10, 3},     {"ab/cd/ef", 6, 5},
      {"ab/cd/ef", 5, 5},  {"ab/cd/ef", 4, 2}, {"abcdef/g", 4, 0},
      {"ab/cdefgh", 4, 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lookupPiece(c.rel, c.limit), c.want) << c.rel << " " << c.limit;
}

// A path longer than PATH_MAX is opened a piece at a time, and a link on
// the way still fails it.
TEST(OpenFolderBeneath, PathsLongerThanTheSystemTakes) {
  TempHome h;
  const std::string name(250, 'n');
  std::string rel;
  for (int i = 0; i < 40; ++i) rel += (i ? "/" : "") + name;
  UniqueFd home(::open(h.home().c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(home);
  {
    UniqueFd at(::dup(home.get()));
    for (int i = 0; i < 40; ++i) {
      ASSERT_EQ(::mkdirat(at.get(), name.c_str(), 0755), 0);
      at = UniqueFd(::openat(at.get(), name.c_str(), O_RDONLY | O_DIRECTORY));
    }
    ASSERT_EQ(::symlinkat(h.home().c_str(), at.get(), "up"), 0);
  }
  EXPECT_EQ(errOf(openFolderBeneath(home.get(), rel)), 0);
  const int link = errOf(openFolderBeneath(home.get(), rel + "/up/" + rel));
  EXPECT_TRUE(link == ELOOP || link == ENOTDIR) << link;
  EXPECT_EQ(
      errOf(openFolderBeneath(home.get(), rel + "/" + std::string(300, 'x'))),
      ENAMETOOLONG);
}

// A doubled slash where a long path is cut: the piece after the cut starts
// with the second slash, and is still looked up below the folder reached.
TEST(OpenFolderBeneath, DoubledSlashAtTheCut) {
  TempHome h;
  const size_t limit = PATH_MAX - 1;
  std::vector<std::string> names;
  size_t length = 0;
  while (length + 251 < limit) {
    names.emplace_back(250, 'n');
    length += (length ? 1 : 0) + 250;
  }
  // The last name ends just before the cut, so that the cut falls on the
  // first of the two slashes.
  names.emplace_back(limit - length - 1, 'm');
  names.emplace_back("last");
  std::string rel;
  UniqueFd home(::open(h.home().c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(home);
  UniqueFd at(::dup(home.get()));
  for (const std::string& name : names) {
    rel += (rel.empty() ? "" : name == "last" ? "//" : "/") + name;
    ASSERT_EQ(::mkdirat(at.get(), name.c_str(), 0755), 0) << name.size();
    at = UniqueFd(::openat(at.get(), name.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(at);
  }
  ASSERT_EQ(lookupPiece(rel, limit), limit);
  ASSERT_EQ(rel[limit + 1], '/');
  FdResult fd = openFolderBeneath(home.get(), rel);
  ASSERT_TRUE(fd.ok()) << fd.error();
  struct stat got, want;
  ASSERT_EQ(::fstat(fd.value().get(), &got), 0);
  ASSERT_EQ(::fstat(at.get(), &want), 0);
  EXPECT_EQ(got.st_ino, want.st_ino);
}

// /dev/shm stands for a disk mounted in a folder: the walk must learn of it
// from the open itself.
TEST(OpenFolderOnSameMount, OpensFoldersButNotMountPointsOrLinks) {
  TempHome h;
  h.dir("a");
  h.file("file");
  h.link("to-a", "a");
  UniqueFd home(::open(h.home().c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(home);
  FdResult a = openFolderOnSameMount(home.get(), "a");
  if (errOf(a) == ENOSYS) GTEST_SKIP() << "the system can't tell mounts";
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(::fcntl(a.value().get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  for (const char* name : {"to-a", "file", "nope", ".."}) {
    SCOPED_TRACE(name);
    EXPECT_NE(errOf(openFolderOnSameMount(home.get(), name)), 0);
  }
  struct stat dev, shm;
  UniqueFd devFd(::open("/dev", O_RDONLY | O_DIRECTORY));
  if (!devFd || ::stat("/dev", &dev) != 0 || ::stat("/dev/shm", &shm) != 0 ||
      dev.st_dev == shm.st_dev)
    GTEST_SKIP() << "no file system mounted under /dev";
  EXPECT_EQ(errOf(openFolderOnSameMount(devFd.get(), "shm")), EXDEV);
}

}  // namespace
}  // namespace platform
