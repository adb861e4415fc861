// The walk against a file system that changes under it, on real threads.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "client/os/device.h"
#include "client/tools/find_files.h"
#include "platform/fs/testing/temp_home.h"

namespace tools {
namespace {

using Strings = std::vector<std::string>;
using platform::testing::TempHome;

// The "path" of every hit of a search's document.
Strings foundPaths(const std::string& text) {
  Strings out;
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  if (!v.ok()) return out;
  for (const auto& [key, value] : v.value().as<json::Record>()) {
    if (key != "found" || value.isNull()) continue;
    for (const auto& hit : value.as<json::Array>())
      out.push_back(hit.as<json::Record>()[0].second.as<std::string>());
  }
  return out;
}

// A folder on the searched path swapped for a link, again and again, while
// searches run: a swap after the folder was resolved must not lead the walk
// outside the home folder or into a protected place.
TEST(FindFilesRace, FolderSwappedForALinkDuringTheSearchLeadsNowhere) {
  TempHome h;
  h.file("a/b/inside.txt");
  h.outsideFile("b/secret.txt");
  h.file(".ssh/b/config");
  Tools tools;
  tools.home = h.home();
  tools.homeDev = os::homeDev(h.home());
  for (const std::string& target : {h.root() + "/outside", h.path(".ssh")}) {
    SCOPED_TRACE(target);
    std::filesystem::remove(h.path("a.link"));
    h.link("a.link", target);
    std::atomic<bool> done{false};
    std::thread swapper([&h, &done] {
      const std::string a = h.path("a"), real = h.path("a.real"),
                        link = h.path("a.link");
      while (!done.load()) {
        std::rename(a.c_str(), real.c_str());
        std::rename(link.c_str(), a.c_str());
        std::rename(a.c_str(), link.c_str());
        std::rename(real.c_str(), a.c_str());
      }
    });
    findArgs args;
    args.folder = "a/b";
    int searches = 0;
    Strings leaked;
    const auto end = base::Clock::now() + std::chrono::seconds(1);
    while (base::Clock::now() < end) {
      toolResult r = findFiles(base::Context(), tools, args);
      ++searches;
      if (r.isError) continue;  // resolved while "a" was away or a link
      for (const std::string& p : foundPaths(r.content.at(0).text))
        if (p != "a/b/inside.txt") leaked.push_back(p);
    }
    done = true;
    swapper.join();
    EXPECT_TRUE(leaked.empty())
        << leaked.size() << " files from elsewhere in " << searches
        << " searches, such as " << leaked.front();
  }
}

}  // namespace
}  // namespace tools
