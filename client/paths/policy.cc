#include "client/paths/policy.h"

#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <span>

#include "base/detached.h"
#include "base/path_below.h"
#include "base/text.h"

namespace paths {
namespace {

// Whether `table` holds `s`. A text whose length no entry has, as most
// names in a walk, is told apart by one bit test.
template <const auto& table>
bool contains(std::string_view s) {
  static constexpr uint64_t lengths = [] {
    uint64_t bits = 0;
    for (std::string_view entry : table) bits |= uint64_t{1} << entry.size();
    return bits;
  }();
  if (s.size() >= 64 || (lengths >> s.size() & 1) == 0) return false;
  return std::find(table.begin(), table.end(), s) != table.end();
}

// The extension of a name: from its last "." to the end; none without ".".
std::string_view extension(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

bool isAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// "id_" and a key type, alone or with a suffix that does not begin with a
// letter; not the public half.
bool isSshPrivateKey(std::string_view normName) {
  if (!normName.starts_with("id_") || normName.ends_with(".pub")) return false;
  const std::string_view rest = normName.substr(3);
  return std::any_of(
      sshKeyTypes.begin(), sshKeyTypes.end(), [rest](std::string_view type) {
        return rest.starts_with(type) && (rest.size() == type.size() ||
                                          !isAsciiLetter(rest[type.size()]));
      });
}

// A number below kRunKeys from a name's first and last bytes and its length.
// Few ordinary names share one with a run's last name. The multipliers are odd,
// so a change in any one input moves the key (kRunKeys is a power of two). They
// differ, so swapping the first and last bytes moves it too.
size_t runKey(std::string_view name) {
  const auto first = static_cast<unsigned char>(name.front());
  const auto last = static_cast<unsigned char>(name.back());
  return (first * 67 + last * 11 + name.size() * 157) % kRunKeys;
}

// The order of the runs by their last names: first byte, then length, then
// bytes. So a search mostly compares single numbers.
bool runOrder(std::string_view a, std::string_view b) {
  const auto a0 = static_cast<unsigned char>(a.front());
  const auto b0 = static_cast<unsigned char>(b.front());
  if (a0 != b0) return a0 < b0;
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// A segment protected wherever it stands.
bool deniedSegment(std::string_view normName) {
  return contains<deniedNames>(normName) || isSshPrivateKey(normName);
}

bool deniedByName(std::string_view normName) {
  if (deniedSegment(normName)) return true;
  std::string_view ext = extension(normName);
  return !ext.empty() && contains<deniedExts>(ext);
}

// Every symbolic link in `path` resolved; the path must exist. By `links`
// when it is given (a test's stand-in), else by realpath.
base::Result<std::string> resolveLinks(
    const std::string& path, const Policy::LinkResolver& links = nullptr) {
  // The system calls would read the path only up to a NUL byte and so
  // resolve another path than the one checked.
  if (path.find('\0') != std::string::npos)
    return base::Error::invalid(path + ": " + base::errnoText(EINVAL));
  if (links) return links(path);
  std::unique_ptr<char, decltype(&::free)> resolved(
      ::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) {
    int err = errno;
    base::Error e = base::Error::io(path + ": " + base::errnoText(err));
    if (err == ENOENT) e.kind = base::ErrorKind::notFound;
    return e;
  }
  return std::string(resolved.get());
}

// Link lookups whose caller stopped waiting before they returned, in the
// whole process; each holds a thread.
std::atomic<size_t> hungCount{0};
// The states of one lookup, between its caller and its thread.
constexpr int kRunning = 0, kAbandoned = 1, kReturned = 2;

// Marks a lookup returned, however it ends (a lack of memory too). If its
// caller had given up on it, it comes off the count.
class Returned {
 public:
  explicit Returned(std::atomic<int>& state) : state_(state) {}
  ~Returned() {
    if (state_.exchange(kReturned) == kAbandoned) --hungCount;
  }
  Returned(const Returned&) = delete;
  Returned& operator=(const Returned&) = delete;

 private:
  std::atomic<int>& state_;
};

}  // namespace

size_t Policy::hungLookups() {
  return hungCount.load();
}

std::string norm(std::string_view path) {
  std::string n = base::lower(path);
  if (!n.empty() && n.back() == '/') n.pop_back();
  return n;
}

std::string clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> segs;
  size_t dotdots = 0;  // leading ".." segments of a relative path
  size_t i = 0;
  while (i < path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view seg = path.substr(i, end - i);
    i = end + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (segs.size() > dotdots) {
        segs.pop_back();
      } else if (!rooted) {
        segs.push_back(seg);
        ++dotdots;
      }
      continue;
    }
    segs.push_back(seg);
  }
  std::string out;
  out.reserve(path.size());
  if (rooted) out += '/';
  for (size_t k = 0; k < segs.size(); ++k) {
    if (k > 0) out += '/';
    out += segs[k];
  }
  if (out.empty()) out = ".";
  return out;
}

Relative rel(std::string_view home, std::string_view path) {
  const std::string b = clean(home);
  const std::string t = clean(path);
  if (b == t) return {"", true};
  if ((b.front() == '/') != (t.front() == '/')) return {};
  std::string_view rest;
  if (b == ".") {
    rest = t;
  } else if (b == "/") {
    rest = std::string_view(t).substr(1);
  } else if (base::isBelow(t, b)) {
    rest = std::string_view(t).substr(b.size() + 1);
  } else {
    return {};
  }
  if (rest == ".." || rest.starts_with("../")) return {};
  return {std::string(rest), true};
}

bool isProtectedTop(std::string_view relative) {
  const std::string n = norm(relative);
  if (n.empty()) return true;
  return std::any_of(protectedTop.begin(), protectedTop.end(),
                     [&n](std::string_view top) { return norm(top) == n; });
}

Policy::Policy() : Policy(std::vector<std::string>{}) {}

Policy::Policy(std::vector<std::string> extraPrefixes) {
  auto add = [this](std::string_view entry) {
    std::string whole = norm(entry);
    prefixes_.push_back(whole);
    if (std::find(topOnlyPrefixes.begin(), topOnlyPrefixes.end(), entry) !=
        topOnlyPrefixes.end())
      return;
    std::string last = whole.substr(whole.rfind('/') + 1);
    const size_t key = runKey(last);
    runKeys_[key / 64] |= uint64_t{1} << key % 64;
    runs_.push_back({std::move(last), std::move(whole)});
  };
  for (std::string_view p : deniedPrefixes) add(p);
  for (std::span<const std::string_view> table : linuxPrefixTables)
    for (std::string_view p : table) add(p);
  std::sort(runs_.begin(), runs_.end(), [](const Run& a, const Run& b) {
    return runOrder(a.last, b.last);
  });
  // The settings folder is protected where it is, not at any depth.
  for (const std::string& p : extraPrefixes) {
    std::string n = norm(p);
    if (!n.empty()) prefixes_.push_back(std::move(n));
  }
}

bool Policy::endsRun(std::string_view normRel,
                     std::string_view normName) const {
  if (normName.empty()) return false;
  const size_t key = runKey(normName);
  if ((runKeys_[key / 64] >> key % 64 & 1) == 0) return false;
  auto it = std::lower_bound(runs_.begin(), runs_.end(), normName,
                             [](const Run& run, std::string_view name) {
                               return runOrder(run.last, name);
                             });
  for (; it != runs_.end() && it->last == normName; ++it) {
    const std::string& whole = it->whole;
    if (normRel == whole) return true;
    if (normRel.size() > whole.size() && normRel.ends_with(whole) &&
        normRel[normRel.size() - whole.size() - 1] == '/')
      return true;
  }
  return false;
}

bool Policy::denied(std::string_view relative) const {
  if (relative.empty()) return false;
  const std::string n = norm(relative);
  for (const std::string& m : prefixes_)
    if (base::isAtOrBelow(n, m)) return true;
  const std::string_view all = n;
  size_t start = 0;
  for (;;) {
    const size_t slash = all.find('/', start);
    const size_t end = slash == std::string_view::npos ? all.size() : slash;
    const std::string_view segment = all.substr(start, end - start);
    if (deniedSegment(segment) || endsRun(all.substr(0, end), segment))
      return true;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::string_view ext = extension(all.substr(start));
  return !ext.empty() && contains<deniedExts>(ext);
}

bool Policy::prefixBelow(std::string_view normRel) const {
  if (normRel.empty()) return !prefixes_.empty();
  return std::any_of(
      prefixes_.begin(), prefixes_.end(),
      [normRel](const std::string& m) { return base::isBelow(m, normRel); });
}

bool Policy::deniedChild(bool parentPrefixBelow, std::string_view normRel,
                         std::string_view normName) const {
  // Below a folder that is not protected, a prefix can only match the whole
  // path. And only the new segment can be a protected name.
  if (parentPrefixBelow &&
      std::find(prefixes_.begin(), prefixes_.end(), normRel) != prefixes_.end())
    return true;
  return deniedByName(normName) || endsRun(normRel, normName);
}

namespace {

// The absolute, cleaned form of a path an agent gave; the empty path is the
// home folder.
std::string givenPath(std::string_view home, std::string_view p) {
  if (p.starts_with("~/")) p.remove_prefix(2);
  if (p.starts_with("~\\")) p.remove_prefix(2);
  if (p.starts_with('/')) return clean(p);
  std::string joined(home);
  if (!p.empty()) joined.append("/").append(p);
  return clean(joined);
}

}  // namespace

Relative givenRel(std::string_view home, std::string_view path) {
  const std::string_view p = base::trimSpace(path);
  if (p.empty()) return {"", true};
  if (home.empty()) return {};
  return rel(home, givenPath(home, p));
}

base::Result<Resolved> Policy::resolve(const base::Context& ctx,
                                       std::string_view home,
                                       std::string_view path) const {
  const std::string_view p = base::trimSpace(path);
  if (p.empty()) return Resolved{std::string(home), ""};
  if (home.empty()) return base::Error::invalid(std::string(kOutsideHome));
  const std::string cleaned = givenPath(home, p);

  Relative before = rel(home, cleaned);
  if (!before.inside) return base::Error::invalid(std::string(kOutsideHome));
  if (denied(before.path)) return base::Error::invalid(std::string(kProtected));

  // A file system that no longer answers keeps each lookup's thread. Once
  // a few are kept, a lookup fails at once rather than keep one more.
  if (hungCount.load() >= kMaxHungLookups)
    return base::Error::io(cleaned + ": " + std::string(kLookupsHung));
  auto state = std::make_shared<std::atomic<int>>(kRunning);
  auto resolved = base::runDetached<std::string>(
      ctx, cleaned, [links = linkResolver_, cleaned, state] {
        const Returned returned(*state);
        return resolveLinks(cleaned, links);
      });
  if (!resolved.ok()) {
    // Counted before it is marked, so that its thread never takes off a
    // count not yet made.
    ++hungCount;
    int running = kRunning;
    if (!state->compare_exchange_strong(running, kAbandoned)) --hungCount;
    return resolved.error();
  }
  Relative after = rel(home, resolved.value());
  if (!after.inside) return base::Error::invalid(std::string(kOutsideHome));
  if (denied(after.path)) return base::Error::invalid(std::string(kProtected));
  return Resolved{std::move(resolved).value(), std::move(after.path)};
}

std::vector<std::string> settingsPrefixes(
    std::string_view home, std::string_view settingsDir,
    const std::vector<std::string>& files) {
  std::string dir(settingsDir);
  if (auto r = resolveLinks(dir); r.ok()) dir = std::move(r).value();
  Relative where = rel(home, dir);
  if (home.empty() || !where.inside) return {};
  if (!where.path.empty()) return {std::move(where.path)};
  return files;
}

}  // namespace paths
