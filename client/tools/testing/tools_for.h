#pragma once
// The tools of a test's temporary home: its folder, its device, and the walk
// on `walkThreads` threads.

#include "client/os/device.h"
#include "client/tools/tools.h"
#include "platform/fs/testing/temp_home.h"

namespace tools::testing {

inline Tools toolsFor(const platform::testing::TempHome& h,
                      int walkThreads = 1) {
  Tools t;
  t.home = h.home();
  t.homeDev = os::homeDev(h.home());
  t.walkThreads = walkThreads;
  return t;
}

}  // namespace tools::testing
