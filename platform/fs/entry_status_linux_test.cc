// A sandbox that refuses statx (a seccomp filter, as some container and
// desktop sandboxes set) leaves the older call and the mount apart. The C
// library may fall back on its own (glibc does); either way the status and
// the mount must be the same.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "base/unique_fd.h"
#include "platform/fs/entry_status.h"
#include "platform/fs/mount.h"
#include "platform/fs/testing/temp_home.h"

namespace platform {
namespace {

// Makes every later statx of this process fail with ENOSYS.
bool refuseStatx() {
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_statx, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog prog{static_cast<unsigned short>(sizeof code / sizeof code[0]),
                  code};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

enum Outcome { kSame, kNoSandbox, kRead, kStatus, kMount };

// Run in a child, since the filter can't be taken off again.
Outcome readRefused(int dirFd, const struct stat& want, uint64_t wantMount) {
  if (!refuseStatx()) return kNoSandbox;
  // The kernel's call itself: the C library may stand in for a refused one.
  struct statx stx {};
  if (::syscall(__NR_statx, dirFd, "file", 0, STATX_SIZE, &stx) == 0 ||
      errno != ENOSYS)
    return kNoSandbox;
  const auto got = entryStatus(dirFd, "file", true);
  if (!got.ok()) return kRead;
  const EntryStatus& s = got.value();
  if (s.size != want.st_size || s.dev != static_cast<int64_t>(want.st_dev) ||
      s.mtimeSec != want.st_mtim.tv_sec ||
      s.mtimeNsec != want.st_mtim.tv_nsec || s.isDir || s.isLink)
    return kStatus;
  return s.mount == wantMount ? kSame : kMount;
}

TEST(EntryStatusLinux, StatxRefusedGivesTheSameStatusAndMount) {
  testing::TempHome t;
  t.file("file", 12);
  const base::UniqueFd fd(
      ::open(t.home().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  struct stat want;
  ASSERT_EQ(::fstatat(fd.get(), "file", &want, AT_SYMLINK_NOFOLLOW), 0);
  const uint64_t wantMount = mountIdOf(fd.get(), "file");

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(readRefused(fd.get(), want, wantMount));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoSandbox) GTEST_SKIP() << "no seccomp here";
  const char* const said[] = {"", "", "no status read", "another status",
                              "the mount was lost"};
  ASSERT_LE(WEXITSTATUS(status), kMount);
  EXPECT_EQ(WEXITSTATUS(status), kSame) << said[WEXITSTATUS(status)];
}

}  // namespace
}  // namespace platform
