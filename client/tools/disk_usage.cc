#include "client/tools/disk_usage.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "base/json_fit.h"
#include "client/paths/protected_places.h"
#include "client/tools/walk.h"
#include "client/tools/walk_report.h"
#include "platform/host/host_name.h"

namespace tools {
namespace {

constexpr uint64_t kMinDiskBytes = 1'000'000'000;

// The value plus 0.5, cut toward zero; 0 for a value that is no number.
int64_t wholePercent(double v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<int64_t>(std::trunc(v + 0.5));
}

json::Value listOf(std::vector<SizedPath> items) {
  json::Array out;
  for (SizedPath& item : items) {
    // Filled member by member: g++ 12 warns wrongly about array bounds on
    // the initializer list form here.
    json::Record entry;
    entry.emplace_back("path", std::move(item.path));
    entry.emplace_back("size", gbFigure(static_cast<double>(item.n)));
    out.emplace_back(std::move(entry));
  }
  return json::listOrNull(std::move(out));
}

std::vector<SizedPath> largestFirst(std::vector<SizedPath> items, size_t top) {
  std::sort(items.begin(), items.end(),
            [](const SizedPath& a, const SizedPath& b) {
              return a.n != b.n ? a.n > b.n : a.path < b.path;
            });
  if (items.size() > top) items.resize(top);
  return items;
}

Visitor tallyFiles(UsageTally& tally) {
  return [&tally](std::string_view, std::string_view rel, Entry& e) {
    if (e.isDir()) return Visit::goOn;
    const auto& st = e.status();
    if (st.ok()) tally.add(rel, st.value().size);
    return Visit::goOn;
  };
}

// The whole home folder into `tally`. It uses one thread per usable processor,
// each with a tally of its own, merged at the end. On one processor the calling
// thread walks alone. Both give the same figures.
WalkResult walkHome(const base::Context& ctx, const Tools& tools,
                    UsageTally& tally) {
  const int threads = std::max(tools.walkThreads, 1);
  std::vector<UsageTally> parts;
  std::vector<Visitor> visitors;
  parts.reserve(static_cast<size_t>(threads));
  for (int i = 0; i < threads; ++i) {
    parts.emplace_back(tally.top());
    visitors.push_back(tallyFiles(parts.back()));
  }
  WalkResult walked =
      walkEachThread(ctx, tools, tools.home, kWalkLimit, visitors);
  for (UsageTally& part : parts) tally.merge(std::move(part));
  return walked;
}

}  // namespace

json::Array diskList(const base::Context& ctx, platform::Stats& stats) {
  json::Array disks;
  auto partitions = stats.diskPartitions(ctx, false);
  if (!partitions.ok()) return disks;
  std::set<std::string> seen;
  for (const platform::Partition& p : partitions.value()) {
    if (seen.count(p.mountPoint) || !stats.shownDisk(p.mountPoint)) continue;
    seen.insert(p.mountPoint);
    auto usage = stats.diskUsage(ctx, p.mountPoint);
    if (!usage.ok() || usage.value().total <= kMinDiskBytes) continue;
    const platform::DiskUsage& u = usage.value();
    disks.push_back(json::Map{
        {"disk", p.mountPoint},
        {"total", gbFigure(static_cast<double>(u.total))},
        {"free", gbFigure(static_cast<double>(u.free))},
        {"used_percent", wholePercent(u.usedPercent)},
    });
  }
  return disks;
}

int64_t& UsageTally::sumOf(std::string_view folder, std::string& lastKey,
                           int64_t*& lastSum) {
  if (lastSum == nullptr || folder != lastKey) {
    lastKey = folder;
    lastSum = &sums_[lastKey];
  }
  return *lastSum;
}

void UsageTally::add(std::string_view rel, int64_t size) {
  const size_t first = rel.find('/');
  if (first != std::string_view::npos) {
    sumOf(rel.substr(0, first), lastFirst_, firstSum_) += size;
    const size_t second = rel.find('/', first + 1);
    if (second != std::string_view::npos)
      sumOf(rel.substr(0, second), lastSecond_, secondSum_) += size;
  }
  addFile(rel, size);
}

void UsageTally::addFile(std::string_view rel, int64_t size) {
  if (top_ == 0) return;
  if (files_.size() < top_) {
    files_.push(SizedPath{std::string(rel), size});
  } else if (before(size, rel, files_.top().n, files_.top().path)) {
    files_.pop();
    files_.push(SizedPath{std::string(rel), size});
  }
}

void UsageTally::merge(UsageTally&& other) {
  for (auto& [path, n] : other.sums_) sums_[path] += n;
  while (!other.files_.empty()) {
    addFile(other.files_.top().path, other.files_.top().n);
    other.files_.pop();
  }
  other.sums_.clear();
  other.firstSum_ = other.secondSum_ = nullptr;
}

std::vector<SizedPath> UsageTally::largestFolders() const {
  std::vector<SizedPath> all;
  all.reserve(sums_.size());
  for (const auto& [path, n] : sums_) all.push_back(SizedPath{path, n});
  return largestFirst(std::move(all), top_);
}

std::vector<SizedPath> UsageTally::largestFiles() const {
  auto heap = files_;
  std::vector<SizedPath> all;
  all.reserve(heap.size());
  while (!heap.empty()) {
    all.push_back(heap.top());
    heap.pop();
  }
  return largestFirst(std::move(all), top_);
}

toolResult diskUsage(const base::Context& ctx, const Tools& tools,
                     int64_t top) {
  json::Map doc;
  doc["computer"] = platform::hostname();
  // Any value outside 1..30, the most negative included.
  if (static_cast<uint64_t>(top) - 1 > static_cast<uint64_t>(kMaxTop - 1))
    top = kDefaultTop;
  doc["disks"] = tools.stats ? json::listOrNull(diskList(ctx, *tools.stats))
                             : json::Value();

  UsageTally tally(static_cast<size_t>(top));
  WalkResult walked = walkHome(ctx, tools, tally);

  doc["home_largest_folders"] = listOf(tally.largestFolders());
  doc["home_largest_files"] = listOf(tally.largestFiles());
  doc["not_scanned"] = paths::kNotScanned;
  const std::vector<std::string> notRead = foldersNotRead(walked);
  if (!notRead.empty())
    doc["folders_not_readable"] = json::Array(notRead.begin(), notRead.end());
  if (walked.stopped)
    doc["scan_incomplete"] =
        "the scan stopped at its time limit; sizes are lower bounds";
  // Thirty paths of deep, long names can outgrow a result.
  return textResult(
      json::fitLists(std::move(doc),
                     {{"home_largest_files", "home_largest_files_omitted"},
                      {"home_largest_folders", "home_largest_folders_omitted"},
                      {"folders_not_readable", "folders_not_readable_omitted"}},
                     kMaxResultText));
}

}  // namespace tools
