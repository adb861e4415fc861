#pragma once
// Test helpers for the file-system facility and the walks built on it: a
// throw-away home folder made of small fixture trees, and a way to run a step
// as an unprivileged user (folder permissions don't stop root from reading).

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace platform::testing {

// A temporary folder holding `home/` and `outside/`, readable by everyone so
// that an unprivileged child can walk it; removed with everything in it.
class TempHome {
 public:
  TempHome() {
    char tmpl[] = "/tmp/vc-home-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    ::chmod(tmpl, 0755);
    root_ = std::filesystem::canonical(tmpl).string();
    home_ = root_ + "/home";
    dir("");
    ::mkdir((root_ + "/outside").c_str(), 0755);
  }
  ~TempHome() {
    for (const std::string& d : locked_) ::chmod(d.c_str(), 0755);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& home() const { return home_; }
  const std::string& root() const { return root_; }
  std::string path(const std::string& rel) const {
    return rel.empty() ? home_ : home_ + "/" + rel;
  }

  // A folder under the home folder, with its parents.
  void dir(const std::string& rel) {
    std::error_code ec;
    std::filesystem::create_directories(path(rel), ec);
    ASSERT_FALSE(ec) << rel << ": " << ec.message();
  }
  // A file of `size` bytes (sparse), with its folders; `mtime` seconds since
  // the epoch when not 0.
  void file(const std::string& rel, int64_t size = 1, int64_t mtime = 0) {
    makeFile(path(rel), size, mtime);
  }
  // The same outside the home folder (under root()/outside).
  void outsideFile(const std::string& rel, int64_t size = 1) {
    makeFile(root_ + "/outside/" + rel, size, 0);
  }
  void link(const std::string& rel, const std::string& target) {
    dir(parentOf(rel));
    ASSERT_EQ(::symlink(target.c_str(), path(rel).c_str()), 0) << rel;
  }
  // A folder nobody but root may list.
  void locked(const std::string& rel) {
    dir(rel);
    ASSERT_EQ(::chmod(path(rel).c_str(), 0), 0);
    locked_.push_back(path(rel));
  }

 private:
  static std::string parentOf(const std::string& rel) {
    size_t slash = rel.rfind('/');
    return slash == std::string::npos ? "" : rel.substr(0, slash);
  }
  void makeFile(const std::string& abs, int64_t size, int64_t mtime) {
    std::error_code ec;
    std::filesystem::create_directories(
        std::filesystem::path(abs).parent_path(), ec);
    int fd =
        ::open(abs.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << abs;
    ASSERT_EQ(::ftruncate(fd, size), 0) << abs;
    if (mtime != 0) {
      timespec times[2] = {{mtime, 0}, {mtime, 0}};
      ASSERT_EQ(::futimens(fd, times), 0);
    }
    ::close(fd);
  }

  std::string root_, home_;
  std::vector<std::string> locked_;
};

// Runs `step` in a child process as user and group 65534 (nobody) when this
// process runs as root, else as this user, and returns what it wrote to the
// descriptor it is given. The child must not use gtest assertions.
inline std::string runUnprivileged(const std::function<void(int fd)>& step) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 ||
                             ::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(3);
    step(fds[1]);
    ::close(fds[1]);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the unprivileged child failed: " << status;
  return out;
}

inline void writeAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace platform::testing
