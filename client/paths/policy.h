#pragma once
// The home path policy: which paths under the home folder the tools may look
// at. Four fixed tables, lexical path operations, the protected test
// (`denied`), the turning of a path an agent gives into a checked absolute
// path (`resolve`), and the main folders that may never be moved
// (`isProtectedTop`). Every comparison with the tables is made after `norm`,
// so letter case never matters.
//
// A `Policy` adds protected prefixes given at start (the program's settings
// folder when it lies in the home folder) to the fixed tables. It is built
// once, never changed afterwards, and read from several threads without a
// lock; the free functions are pure.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace paths {

// Home-relative paths protected with everything under them.
inline constexpr std::array<std::string_view, 25> deniedPrefixes = {
    ".ssh",
    ".gnupg",
    ".aws",
    ".azure",
    ".kube",
    ".docker",
    ".hermes",
    ".config/sops",
    ".config/gh",
    ".config/gcloud",
    ".netrc",
    ".git-credentials",
    ".password-store",
    ".local/share/keyrings",
    "Library",
    "AppData/Roaming/Telegram Desktop",
    "AppData/Roaming/Microsoft/Protect",
    "AppData/Roaming/Microsoft/Credentials",
    "AppData/Local/Microsoft/Credentials",
    "AppData/Local/Google/Chrome/User Data",
    "AppData/Roaming/Mozilla",
    "AppData/Local/Microsoft/Edge/User Data",
    "AppData/Local/Yandex/YandexBrowser/User Data",
    "AppData/Roaming/Opera Software",
    "AppData/Local/BraveSoftware",
};

// Names that protect a path when any of its segments is one of them.
inline constexpr std::array<std::string_view, 7> deniedNames = {
    "tdata",      "id_rsa",      "id_ed25519",
    ".env",       "keychain-db", "login.keychain-db",
    "wallet.dat",
};

// Extensions (dot included) that protect a path's last segment.
inline constexpr std::array<std::string_view, 6> deniedExts = {
    ".pem", ".key", ".kdbx", ".p12", ".pfx", ".keychain",
};

// The main folders of the home folder, which can never be moved.
inline constexpr std::array<std::string_view, 10> protectedTop = {
    "Desktop", "Documents", "Downloads", "Pictures", "Movies",
    "Music",   "Videos",    "OneDrive",  "AppData",  "Applications",
};

// The three refusals of `resolve` besides the link resolution's own errors.
inline constexpr std::string_view kOutsideHome =
    "path is outside the home folder";
inline constexpr std::string_view kProtected =
    "path is in a protected location";

// `path` lower-cased (Unicode simple mapping), less one trailing "/".
std::string norm(std::string_view path);

// The lexical clean of a slash-separated path: repeated slashes become one,
// "." segments go, each ".." goes with the segment before it, a ".." right
// after the root goes, no trailing slash; the empty path becomes ".".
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

// True for the home folder itself ("") and the main folders themselves.
bool isProtectedTop(std::string_view relative);

// A path that passed the policy: absolute with its links resolved, and its
// home-relative form.
struct Resolved {
  std::string abs;
  std::string rel;
  friend bool operator==(const Resolved&, const Resolved&) = default;
};

class Policy {
 public:
  // The fixed tables alone.
  Policy();
  // The fixed tables plus `extraPrefixes`: home-relative paths protected
  // with everything under them, as the entries of `deniedPrefixes` are.
  explicit Policy(std::vector<std::string> extraPrefixes);

  // True when the home-relative path is protected; never for "".
  bool denied(std::string_view relative) const;

  // The path an agent gave (absolute, relative to the home folder, or
  // starting with "~/"), checked before and after its links are resolved.
  // Errors: kOutsideHome, kProtected, or the link resolution's own
  // ("<path>: no such file or directory"). With an empty home every path but
  // the empty one is outside: nothing is known to lie in it.
  base::Result<Resolved> resolve(std::string_view home,
                                 std::string_view path) const;

  // For walks that build paths one name at a time, below a folder that is
  // not protected, so that each check costs the length of one name.
  //
  // Whether some protected prefix lies strictly below the folder whose
  // normed home-relative path is `normRel` ("" for the home folder).
  bool prefixBelow(std::string_view normRel) const;
  // Whether the entry with normed home-relative path `normRel` and normed
  // name `normName` is protected, given that its folder is not and that
  // `parentPrefixBelow` is prefixBelow() of that folder. Equals
  // denied(normRel) under those conditions.
  bool deniedChild(bool parentPrefixBelow, std::string_view normRel,
                   std::string_view normName) const;

 private:
  std::vector<std::string> prefixes_;  // normed; the table's, then the extra
};

// The prefixes that keep the settings folder `settingsDir` (which must exist;
// its links are resolved) out of the tools' reach: its home-relative path
// when it lies below the home folder; `files` (the settings file and the
// log) when it is the home folder itself; none when it lies elsewhere.
std::vector<std::string> settingsPrefixes(
    std::string_view home, std::string_view settingsDir,
    const std::vector<std::string>& files);

}  // namespace paths
