// The confined opens against a bind mount, which shows a folder of the same
// disk in a mount of its own: the opens that keep to one mount refuse it.
// Making one needs mount(2), so these tests run as root, and are skipped with
// a note where the system refuses.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "base/unique_fd.h"
#include "platform/fs/beneath.h"
#include "platform/fs/mount.h"
#include "platform/fs/testing/bind_mount_linux.h"
#include "platform/fs/testing/temp_home.h"

namespace platform {
namespace {

using base::UniqueFd;
using testing::BindMount;
using testing::TempHome;

TEST(BindMount, OpensOnTheSameMountRefuseIt) {
  TempHome h;
  h.dir("src/inner");
  h.dir("view");
  BindMount m(h.path("src"), h.path("view"));
  SKIP_UNLESS_MOUNTED(m);
  UniqueFd home(::open(h.home().c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(home);
  const uint64_t homeMount = mountIdOf(home.get(), "");
  ASSERT_NE(homeMount, 0u);
  for (const char* rel : {"view", "view/inner"}) {
    SCOPED_TRACE(rel);
    FdResult onMount = openFolderBeneathOnMount(home.get(), rel);
    ASSERT_FALSE(onMount.ok());
    EXPECT_EQ(onMount.error().errnum, EXDEV);
    FdResult opened = openFolderBeneath(home.get(), rel);
    ASSERT_TRUE(opened.ok()) << opened.error();
    const UniqueFd& fd = opened.value();
    // Same disk, same device number: only the mount tells it apart.
    struct stat a, b;
    ASSERT_EQ(::fstat(fd.get(), &a), 0);
    ASSERT_EQ(::fstat(home.get(), &b), 0);
    EXPECT_EQ(a.st_dev, b.st_dev);
    const uint64_t viewMount = mountIdOf(fd.get(), "");
    EXPECT_NE(viewMount, 0u);
    EXPECT_NE(viewMount, homeMount);
  }
  FdResult view = openFolderOnSameMount(home.get(), "view");
  ASSERT_FALSE(view.ok());
  EXPECT_EQ(view.error().errnum, EXDEV);
  FdResult inner = openFolderBeneathOnMount(home.get(), "src/inner");
  ASSERT_TRUE(inner.ok()) << inner.error();
  EXPECT_EQ(mountIdOf(inner.value().get(), ""), homeMount);
  // By name, as a check of one entry looks: the mount shown there.
  const uint64_t named = mountIdOf(home.get(), "view");
  EXPECT_NE(named, 0u);
  EXPECT_NE(named, homeMount);
}

}  // namespace
}  // namespace platform
