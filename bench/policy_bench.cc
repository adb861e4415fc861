// The cost per entry of the path policy's check in a walk
// (Policy::deniedChild): names as a home folder holds them, most ordinary,
// some hidden, some that share a first letter and length with a protected
// name, each at a few levels below the home folder.
//
// Usage: policy_bench [--benchmark_repetitions=N ...]

#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "client/paths/policy.h"

namespace {

const std::vector<std::string> kFolders = {
    "",
    "documents",
    "projects/app/src/components",
    "projects/app/node_modules/react/cjs",
    ".local/share/trash/files/backup",
    "pictures/2023/summer",
};

const std::vector<std::string> kNames = {
    "readme.md",
    "index.js",
    "package.json",
    "img_4031.jpg",
    "__init__.py",
    ".git",
    ".gitignore",
    ".cache",
    "node_modules",
    "src",
    "build",
    "main.cc",
    "credits.txt",
    "auth.ts",
    "signal.h",
    "opera.css",
    "session.go",
    "firefox.svg",
    "op",
    "id_card.pdf",
    "wire.proto",
    "slack-notes.md",
    "chromium",
    "gh",
    "отчёт.pdf",
    "photo 2023.heic",
    "settings.xml",
    "user data",
    ".docker",
    ".ssh",
    "id_ed25519.pub",
    "report.key",
};

void deniedChild(benchmark::State& state) {
  const paths::Policy policy({".config/vostrelconnect"});
  std::vector<std::pair<std::string, size_t>> entries;  // normRel, name at
  for (const std::string& folder : kFolders)
    for (const std::string& name : kNames)
      entries.emplace_back(folder.empty() ? name : folder + "/" + name,
                           folder.empty() ? 0 : folder.size() + 1);
  for (auto _ : state) {
    for (const auto& [normRel, at] : entries) {
      const std::string_view rel = normRel;
      benchmark::DoNotOptimize(policy.deniedChild(false, rel, rel.substr(at)));
    }
  }
  state.SetItemsProcessed(state.iterations() *
                          static_cast<int64_t>(entries.size()));
}

BENCHMARK(deniedChild);

}  // namespace

BENCHMARK_MAIN();
