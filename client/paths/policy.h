#pragma once
// The home path policy: which paths under the home folder the tools may look
// at. It holds the lexical path operations and the protected test (`denied`).
// It turns a path an agent gives into a checked absolute path (`resolve`). It
// names the main folders that may never be moved (`isProtectedTop`). The fixed
// tables are in policy_tables.h. Every comparison with them is made after
// `norm`, so letter case never matters.
//
// A `Policy` adds protected prefixes given at start to the fixed tables. One is
// the program's settings folder, when it lies in the home folder. It is built
// once and never changed afterwards. It is read from several threads without a
// lock; the free functions are pure.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/text.h"
#include "client/paths/policy_tables.h"

namespace paths {

// The two refusals of `resolve` besides the link resolution's own errors.
inline constexpr std::string_view kOutsideHome =
    "path is outside the home folder";
inline constexpr std::string_view kProtected =
    "path is in a protected location";

// At most this many lookups of links may outlive their calls. A file system
// that no longer answers keeps each one's thread. Beyond them `resolve` fails
// at once with "<path>: " and kLookupsHung.
inline constexpr size_t kMaxHungLookups = 8;
inline constexpr std::string_view kLookupsHung =
    "earlier lookups of paths have not returned; the disk may not be "
    "answering";

// `path` in the form names are compared in, less one trailing "/". It is
// composed, then lower-cased by the Unicode simple mapping (see base::lower()).
std::string norm(std::string_view path);

// The lexical clean of a slash-separated path. Repeated slashes become one.
// "." segments go, and each ".." goes with the segment before it. A ".."
// right after the root goes. No slash trails; the empty path becomes ".".
std::string clean(std::string_view path);

// Where `path` lies relative to `home`, lexically (both cleaned first). An
// outside path has an empty `path`; the home folder itself is inside with an
// empty `path`.
struct Relative {
  std::string path;
  bool inside = false;
  friend bool operator==(const Relative&, const Relative&) = default;
};
Relative rel(std::string_view home, std::string_view path);

// Where a path an agent gave lies relative to `home`, by its text alone. The
// path is absolute, relative to the home folder, or starts with "~/". This is
// the first step of Policy::resolve, and reads nothing on the disk. With an
// empty home only the empty path is inside.
Relative givenRel(std::string_view home, std::string_view path);

// True for the home folder itself ("") and the main folders themselves.
bool isProtectedTop(std::string_view relative);

// A path that passed the policy: absolute with its links resolved, and its
// home-relative form.
struct Resolved {
  std::string abs;
  std::string rel;
  friend bool operator==(const Resolved&, const Resolved&) = default;
};

// The number of keys by which names are told apart from the tables' runs.
inline constexpr size_t kRunKeys = 4096;

class Policy {
 public:
  // The fixed tables alone.
  Policy();
  // The fixed tables plus `extraPrefixes`: home-relative paths protected
  // with everything under them, as the entries of `deniedPrefixes` are.
  explicit Policy(std::vector<std::string> extraPrefixes);

  // True when the home-relative path is protected; never for "".
  bool denied(std::string_view relative) const;

  // The path an agent gave (absolute, relative to the home folder, or starting
  // with "~/"). It is checked before and after its links are resolved. Errors:
  // kOutsideHome, kProtected, the link resolution's own ("<path>: no such file
  // or directory"), or the end of `ctx`. With an empty home every path but the
  // empty one is outside: nothing is known to lie in it.
  //
  // Resolving the links waits without limit on a network mount that no longer
  // answers. So it runs on a thread of its own (base::runDetached), waited for
  // only until `ctx` ends.
  base::Result<Resolved> resolve(const base::Context& ctx,
                                 std::string_view home,
                                 std::string_view path) const;

  // How `resolve` resolves the links of an existing absolute path: realpath. A
  // test may give a stand-in, one that waits as a dead mount does. Set before
  // the policy is shared.
  using LinkResolver =
      std::function<base::Result<std::string>(const std::string& path)>;
  void setLinkResolver(LinkResolver r) { linkResolver_ = std::move(r); }

  // How many lookups of links have outlived the call that waited for them,
  // in the whole process; for tests.
  static size_t hungLookups();

  // For walks that build paths one name at a time, below a folder that is not
  // protected. Each check then costs the length of one name.
  //
  // Whether some protected prefix lies strictly below the folder whose normed
  // home-relative path is `normRel` ("" for the home folder).
  bool prefixBelow(std::string_view normRel) const;
  // Whether the entry with normed home-relative path `normRel` and normed
  // name `normName` is protected. Its folder must not be protected, and
  // `parentPrefixBelow` must be prefixBelow() of that folder. Then it equals
  // denied(normRel), at the cost of a few byte compares for most names.
  bool deniedChild(bool parentPrefixBelow, std::string_view normRel,
                   std::string_view normName) const;

 private:
  // An entry that protects at any depth, found by its last segment.
  struct Run {
    std::string last;   // normed last segment
    std::string whole;  // normed entry
  };
  // Whether a run ends with the entry whose normed home-relative path is
  // `normRel` and whose normed name ends it.
  bool endsRun(std::string_view normRel, std::string_view normName) const;

  LinkResolver linkResolver_;          // empty for realpath
  std::vector<std::string> prefixes_;  // normed; the tables', then the extra
  std::vector<Run> runs_;              // by `last`: runOrder in policy.cc
  // A bit for each runKey (policy.cc) of a run's last segment: most names
  // are told apart by one bit test.
  std::array<uint64_t, kRunKeys / 64> runKeys_{};
};

// The prefixes that keep the settings folder `settingsDir` out of the tools'
// reach. It must exist; its links are resolved. Below the home folder, the
// prefix is its home-relative path. When it is the home folder itself, the
// prefixes are `files` (the settings file and the log). Elsewhere there are
// none.
std::vector<std::string> settingsPrefixes(
    std::string_view home, std::string_view settingsDir,
    const std::vector<std::string>& files);

}  // namespace paths
