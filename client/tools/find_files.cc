#include "client/tools/find_files.h"

#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "base/json_fit.h"
#include "base/text.h"
#include "client/paths/policy.h"
#include "client/tools/guarded_first.h"
#include "client/tools/match.h"
#include "client/tools/walk.h"
#include "client/tools/walk_report.h"
#include "platform/host/host_name.h"

namespace tools {
namespace {

constexpr int64_t kDefaultLimit = 30;
constexpr int64_t kMaxLimit = 100;
// Further back than this the cutoff is before any file's time; it also keeps
// the calendar arithmetic within range.
constexpr int64_t kMaxDays = 1'000'000;

struct Instant {
  int64_t sec = 0;
  int64_t nsec = 0;
  friend auto operator<=>(const Instant&, const Instant&) = default;
};

// Now moved back `days` calendar days at the same local clock time.
std::optional<Instant> cutoffFor(int64_t days) {
  if (days <= 0) return std::nullopt;
  if (days > kMaxDays) return Instant{INT64_MIN, 0};
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  if (::localtime_r(&now.tv_sec, &local) == nullptr)
    return Instant{now.tv_sec - days * 86400, now.tv_nsec};
  local.tm_mday -= static_cast<int>(days);
  local.tm_isdst = -1;
  const time_t back = ::mktime(&local);
  return Instant{static_cast<int64_t>(back), now.tv_nsec};
}

// "YYYY-MM-DD HH:MM" in local time.
std::string localMinute(int64_t sec) {
  const time_t t = static_cast<time_t>(sec);
  tm local{};
  if (::localtime_r(&t, &local) == nullptr) return "@" + std::to_string(sec);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min);
  return buf;
}

// The search's settings, prepared from the arguments.
struct Query {
  NamePattern pattern;
  std::string extension;  // composed, lower-cased, without its dot; empty: any
  std::optional<Instant> cutoff;
  size_t limit;
};

Query prepare(const findArgs& args) {
  std::string pattern = base::lower(base::trimSpace(args.name));
  if (pattern.find('*') == std::string::npos) pattern = "*" + pattern + "*";
  std::string_view ext = base::trimSpace(args.extension);
  if (ext.starts_with('.')) ext.remove_prefix(1);
  const bool limitOk = args.limit >= 1 && args.limit <= kMaxLimit;
  return Query{NamePattern(pattern), base::lower(ext),
               cutoffFor(args.modifiedWithinDays),
               static_cast<size_t>(limitOk ? args.limit : kDefaultLimit)};
}

bool extensionIs(std::string_view lowerName, std::string_view wanted) {
  const size_t dot = lowerName.rfind('.');
  if (dot == std::string_view::npos) return false;
  return lowerName.substr(dot + 1) == wanted;
}

// The search's document.
toolResult searchDocument(json::Array found, bool more,
                          const WalkResult& walked) {
  json::Map doc;
  doc["computer"] = platform::hostname();
  const std::vector<std::string> notRead = foldersNotRead(walked);
  if (!notRead.empty())
    doc["folders_not_readable"] = json::Array(notRead.begin(), notRead.end());
  doc["found"] = json::listOrNull(std::move(found));
  if (more) doc["more_results"] = "there are more matches; narrow the search";
  doc["paths_are_relative_to"] = "the home folder";
  if (walked.stopped)
    doc["search_incomplete"] = "the search stopped at its time limit";
  // A hundred paths of deep, long names outgrow a result.
  return textResult(
      json::fitLists(std::move(doc),
                     {{"found", "found_omitted"},
                      {"folders_not_readable", "folders_not_readable_omitted"}},
                     kMaxResultText));
}

}  // namespace

toolResult findFiles(const base::Context& ctx, const Tools& tools,
                     const findArgs& args) {
  // A folder in Desktop, Documents or Downloads is not looked at before the
  // system has its answer about that folder. It is then not readable yet, and
  // the search stopped early.
  const paths::Relative byText = paths::givenRel(tools.home, args.folder);
  if (!awaitGuardedFolder(base::CancelSource(ctx, kWalkLimit).context(), tools,
                          byText)
           .ok())
    return searchDocument({}, false, WalkResult{{byText.path}, true});
  auto where = tools.policy.resolve(ctx, tools.home, args.folder);
  if (!where.ok())
    return errorResult("cannot search there: " + where.error().message);
  const Query q = prepare(args);

  // The name tests, on the threads that read the folders: the visitor then
  // sees only the files they take.
  WalkPlan plan{tools.walkThreads, false, nullptr};
  plan.fileFilter = [&q](std::string_view lowerName) {
    return q.pattern.matches(lowerName) &&
           (q.extension.empty() || extensionIs(lowerName, q.extension));
  };
  json::Array found;
  bool more = false;
  auto visit = [&q, &found, &more](std::string_view, std::string_view rel,
                                   Entry& e) {
    if (e.isDir() || !q.pattern.matches(e.lowerName())) return Visit::goOn;
    if (!q.extension.empty() && !extensionIs(e.lowerName(), q.extension))
      return Visit::goOn;
    const auto& st = e.status();
    if (!st.ok()) return Visit::goOn;
    const FileStatus& s = st.value();
    if (q.cutoff && Instant{s.mtimeSec, s.mtimeNsec} < *q.cutoff)
      return Visit::goOn;
    if (found.size() == q.limit) {
      more = true;
      return Visit::stop;
    }
    found.push_back(json::Record{{"path", rel},
                                 {"size", humanSize(s.size)},
                                 {"modified", localMinute(s.mtimeSec)}});
    return Visit::goOn;
  };
  const WalkResult walked =
      walk(ctx, tools, where.value().abs, kWalkLimit, visit, plan);
  return searchDocument(std::move(found), more, walked);
}

}  // namespace tools
