#pragma once
// Test support: a bind mount that lives as long as its object. It shows a
// folder or file of the same disk again at another name, in a mount of its
// own. Making one needs mount(2), so as a rule root; where the system
// refuses, a test skips with SKIP_UNLESS_MOUNTED. One thread at a time.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace platform::testing {

// Shows the folder or file `from` again at `onto` while it lives.
class BindMount {
 public:
  BindMount(const std::string& from, const std::string& onto) : onto_(onto) {
    made_ = ::mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) == 0;
    err_ = errno;
  }
  ~BindMount() {
    if (made_) ::umount2(onto_.c_str(), MNT_DETACH);
  }
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;
  bool made() const { return made_; }
  std::string why() const { return std::strerror(err_); }

 private:
  std::string onto_;
  bool made_ = false;
  int err_ = 0;
};

}  // namespace platform::testing

#define SKIP_UNLESS_MOUNTED(m)                                     \
  if (!(m).made())                                                 \
  GTEST_SKIP() << "the system refused a bind mount (" << (m).why() \
               << "); run as root where mount(2) is allowed to test this"
