#include "client/os_darwin/status.h"

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/text.h"
#include "client/cmd/run.h"
#include "client/os/status_fit.h"
#include "platform/host/host_name.h"

namespace os {
namespace {

// What comes before each display name in the printed preference.
constexpr std::string_view kDisplayName = "\"Display Name\" = ";

constexpr const char* kSoftwareUpdateDomain =
    "/Library/Preferences/com.apple.SoftwareUpdate";
// Since macOS 15 XProtect updates can go to the second bundle, and the first
// then keeps a stale version.
constexpr const char* kXProtectDomains[] = {
    "/Library/Apple/System/Library/CoreServices/XProtect.bundle/Contents/Info",
    "/var/protected/xprotect/XProtect.bundle/Contents/Info",
};

bool allDigits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// <0, 0 or >0 as part `a` of a version is older, the same or newer than `b`.
int compareParts(std::string_view a, std::string_view b) {
  if (allDigits(a) && allDigits(b)) {
    // By value, however long: leading zeros off, then more digits is more.
    while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
    while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
    if (a.empty()) a = "0";
    if (b.empty()) b = "0";
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  }
  return a.compare(b);
}

// The part of `version` before the next dot, taken off it; "0" when it is
// used up.
std::string_view nextPart(std::string_view& version) {
  if (version.empty()) return "0";
  size_t dot = version.find('.');
  std::string_view part = version.substr(0, dot);
  version.remove_prefix(dot == std::string_view::npos ? version.size()
                                                      : dot + 1);
  return part;
}

void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

constexpr uint32_t kReplacement = 0xFFFD;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One UTF-16 unit of a \U escape at the start of `s`, after the U. It is up to
// four hex digits, taken off `s`; nothing when there are none.
std::optional<uint32_t> takeUnit(std::string_view& s) {
  uint32_t unit = 0;
  size_t n = 0;
  for (; n < 4 && n < s.size() && hexDigit(s[n]) >= 0; ++n)
    unit = unit * 16 + static_cast<uint32_t>(hexDigit(s[n]));
  if (n == 0) return std::nullopt;
  s.remove_prefix(n);
  return unit;
}

// A \U escape at the start of `s`, or \\U as a doubly escaped name holds it.
// Gives its UTF-16 unit, taken off `s`.
std::optional<uint32_t> takeUEscape(std::string_view& s) {
  for (std::string_view lead : {"\\U", "\\\\U"}) {
    if (s.substr(0, lead.size()) != lead) continue;
    std::string_view rest = s.substr(lead.size());
    auto unit = takeUnit(rest);
    if (unit) s = rest;
    return unit;
  }
  return std::nullopt;
}

// The text of a string as the defaults tool prints it, its escapes decoded:
// - \U and up to four hex digits: a UTF-16 unit. A high and a low surrogate
//   make one character; a lone half is U+FFFD.
// - up to three octal digits: an ASCII byte. Those of bytes above 127 stand for
//   characters of an old encoding no name uses any longer. They become U+FFFD.
// - \n \t \r \a \b \f \v: their control characters;
// - a backslash before any other character: that character (\" and \\).
std::string decodeEscapes(std::string_view s) {
  std::string out;
  while (!s.empty()) {
    if (auto unit = takeUEscape(s)) {
      uint32_t cp = *unit;
      if (cp >= 0xD800 && cp < 0xDC00) {
        std::string_view rest = s;
        auto low = takeUEscape(rest);
        if (low && *low >= 0xDC00 && *low < 0xE000) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
          s = rest;
        } else {
          cp = kReplacement;
        }
      } else if (cp >= 0xDC00 && cp < 0xE000) {
        cp = kReplacement;
      }
      appendUtf8(out, cp);
      continue;
    }
    if (s.front() != '\\' || s.size() == 1) {
      out += s.front();
      s.remove_prefix(1);
      continue;
    }
    char c = s[1];
    s.remove_prefix(2);
    if (c >= '0' && c <= '7') {
      uint32_t byte = static_cast<uint32_t>(c - '0');
      for (int n = 1;
           n < 3 && !s.empty() && s.front() >= '0' && s.front() <= '7';
           ++n, s.remove_prefix(1))
        byte = byte * 8 + static_cast<uint32_t>(s.front() - '0');
      appendUtf8(out, byte < 0x80 ? byte : kReplacement);
      continue;
    }
    switch (c) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'v': out += '\v'; break;
      default: out += c;
    }
  }
  return out;
}

// The no-break spaces of `s` made plain spaces.
std::string plainSpaces(std::string_view s) {
  std::string out;
  for (size_t at; (at = s.find("\xC2\xA0")) != std::string_view::npos;) {
    out.append(s.substr(0, at));
    out += ' ';
    s.remove_prefix(at + 2);
  }
  out.append(s);
  return out;
}

// The value of one display name at the start of `s`, after its key, up to and
// with its semicolon, taken off `s`. It is a quoted string, its escapes
// decoded. Or it is a word of no semicolon or quote, a quote after it allowed.
// Nothing when `s` holds no value of either form.
std::optional<std::string> takeDisplayName(std::string_view& s) {
  if (!s.empty() && s.front() == '"') {
    size_t i = 1;
    while (i < s.size() && s[i] != '"') i += s[i] == '\\' ? 2 : 1;
    if (i >= s.size() || i == 1 || i + 1 >= s.size() || s[i + 1] != ';')
      return std::nullopt;
    std::string name = decodeEscapes(s.substr(1, i - 1));
    s.remove_prefix(i + 2);
    return name;
  }
  size_t end = s.find_first_of(";\"");
  if (end == 0 || end == std::string_view::npos) return std::nullopt;
  std::string_view word = s.substr(0, end);
  size_t next = end + (s[end] == '"' ? 1 : 0);
  if (next >= s.size() || s[next] != ';') return std::nullopt;
  s.remove_prefix(next + 1);
  return decodeEscapes(word);
}

// One UTF-8 character at the start of `text` (an invalid byte counts as one
// character) and whether it is white space.
std::pair<size_t, bool> nextChar(std::string_view text) {
  auto d = base::decodeUtf8(text);
  size_t len = static_cast<size_t>(d.len);
  return {len, d.cp >= 0 && base::trimSpace(text.substr(0, len)).empty()};
}

// Sets `key` to the output of a status command when it reported no error or
// printed something anyway.
void setStatus(json::Map& doc, const char* key, const base::Context& ctx,
               const StatusCommands& commands, const std::string& path,
               const char* arg) {
  auto r = cmd::run(ctx, commands.limit, path, {arg});
  if (r.status.ok() || !r.output.empty()) doc[key] = r.output;
}

}  // namespace

std::string defaultsRead(const base::Context& ctx, const std::string& domain,
                         const std::string& key,
                         const StatusCommands& commands) {
  auto r =
      cmd::run(ctx, commands.limit, commands.defaults, {"read", domain, key});
  return r.status.ok() ? r.output : std::string();
}

json::Value updatesStatus(const base::Context& ctx,
                          const StatusCommands& commands) {
  json::Map doc;
  doc["computer"] = platform::hostname();
  doc["source"] =
      "macOS Software Update, last automatic check (nothing is installed)";
  auto read = [&ctx, &commands](const char* key) {
    return defaultsRead(ctx, kSoftwareUpdateDomain, key, commands);
  };
  if (auto v = read("LastSuccessfulDate"); !v.empty())
    doc["last_successful_check"] = v;
  if (auto v = read("LastRecommendedUpdatesAvailable"); !v.empty())
    doc["recommended_updates_count"] = v;
  if (auto v = read("RecommendedUpdates"); !v.empty()) {
    json::Array names;
    for (auto& n : updateNames(v)) names.emplace_back(std::move(n));
    doc["recommended_updates"] = json::listOrNull(std::move(names));
  }
  auto version = cmd::run(ctx, commands.limit, commands.swVers, {});
  if (version.status.ok()) doc["installed_version"] = compact(version.output);
  doc["how_to_install"] = "System Settings → General → Software Update";
  return fitStatusLists(
      std::move(doc), {{"recommended_updates", "recommended_updates_omitted"}});
}

json::Value securityStatus(const base::Context& ctx,
                           const StatusCommands& commands) {
  json::Map doc;
  doc["computer"] = platform::hostname();
  setStatus(doc, "gatekeeper", ctx, commands, commands.spctl, "--status");
  setStatus(doc, "filevault_disk_encryption", ctx, commands, commands.fdesetup,
            "status");
  setStatus(doc, "firewall", ctx, commands, commands.socketfilterfw,
            "--getglobalstate");
  std::string xprotect;
  for (const char* domain : kXProtectDomains) {
    std::string v =
        defaultsRead(ctx, domain, "CFBundleShortVersionString", commands);
    xprotect = std::string(newerVersion(xprotect, v));
  }
  if (!xprotect.empty()) doc["xprotect_version"] = xprotect;
  doc["note"] =
      "macOS has built-in malware protection (XProtect); this does not run a "
      "scan";
  return doc;
}

std::vector<std::string> updateNames(std::string_view text) {
  std::vector<std::string> names;
  for (size_t at; (at = text.find(kDisplayName)) != std::string_view::npos;) {
    text.remove_prefix(at + kDisplayName.size());
    if (auto name = takeDisplayName(text))
      names.emplace_back(base::trimSpace(plainSpaces(*name)));
  }
  return names;
}

std::string_view newerVersion(std::string_view a, std::string_view b) {
  if (b.empty()) return a;
  if (a.empty()) return b;
  std::string_view restA = a, restB = b;
  while (!restA.empty() || !restB.empty()) {
    int order = compareParts(nextPart(restA), nextPart(restB));
    if (order != 0) return order > 0 ? a : b;
  }
  return a;
}

std::string compact(std::string_view text) {
  std::string out;
  bool gap = false;
  while (!text.empty()) {
    auto [len, space] = nextChar(text);
    if (space) {
      gap = !out.empty();
    } else {
      if (gap) out += ' ';
      gap = false;
      out.append(text.substr(0, len));
    }
    text.remove_prefix(len);
  }
  return out;
}

}  // namespace os
