// apt's output as the update status reads it. Pure functions of text; safe
// from several threads.

#include "client/os_linux/apt_parse.h"

#include <algorithm>
#include <iterator>

#include "base/text.h"

namespace os {
namespace {

// An origin entry of apt's "Label:Version/Suite" form is a security one when
// its suite ends in -security. Examples are Debian's bookworm-security and
// Ubuntu's jammy-security. So is one whose label does (Debian-Security).
bool isSecurityOrigin(std::string_view entry) {
  std::string e = base::asciiLower(base::trimSpace(entry));
  if (e.ends_with("-security")) return true;
  size_t colon = e.find(':');
  return colon != std::string::npos &&
         std::string_view(e).substr(0, colon).ends_with("-security");
}

}  // namespace

std::vector<AptUpgrade> parseAptSimulation(std::string_view output) {
  std::vector<AptUpgrade> upgrades;
  while (!output.empty()) {
    std::string_view line = base::takeLine(output);
    // Inst NAME [INSTALLED] (CANDIDATE ORIGINS [ARCH]) and maybe more.
    if (line.substr(0, 5) != "Inst ") continue;
    line.remove_prefix(5);
    size_t sp = line.find(' ');
    if (sp == 0 || sp == std::string_view::npos) continue;
    AptUpgrade u;
    u.name = std::string(line.substr(0, sp));
    line.remove_prefix(sp + 1);
    if (line.empty() || line.front() != '[') continue;  // a new package
    size_t close = line.find("] (");
    if (close == std::string_view::npos) continue;
    u.installed = std::string(line.substr(1, close - 1));
    line.remove_prefix(close + 3);
    size_t end = line.find("])");
    sp = line.find(' ');
    if (end == std::string_view::npos || sp == std::string_view::npos ||
        sp > end)
      continue;
    u.candidate = std::string(line.substr(0, sp));
    std::string_view rest = line.substr(sp + 1, end - sp - 1);
    size_t arch = rest.rfind(" [");
    if (arch == std::string_view::npos) continue;
    u.origins = std::string(rest.substr(0, arch));
    for (std::string_view o = u.origins; !o.empty();) {
      size_t comma = o.find(", ");
      u.security = u.security || isSecurityOrigin(o.substr(0, comma));
      o.remove_prefix(comma == std::string_view::npos ? o.size() : comma + 2);
    }
    if (u.installed.empty() || u.candidate.empty()) continue;
    upgrades.push_back(std::move(u));
  }
  return upgrades;
}

std::vector<std::string> parseAptRemovals(std::string_view output) {
  std::vector<std::string> names;
  while (!output.empty()) {
    std::string_view line = base::takeLine(output);
    // Remv NAME [INSTALLED], maybe more; Purg when removed with its settings.
    if (line.substr(0, 5) != "Remv " && line.substr(0, 5) != "Purg ") continue;
    line.remove_prefix(5);
    std::string_view name = line.substr(0, line.find(' '));
    if (!name.empty()) names.emplace_back(name);
  }
  return names;
}

std::vector<AptKeptBack> parseAptKeptBack(std::string_view output) {
  // apt 2's headings, then apt 3's (Debian 13, Ubuntu 24.10 and later).
  constexpr std::string_view kKept[] = {
      "The following packages have been kept back:", "Not upgrading:"};
  constexpr std::string_view kPhased[] = {
      "The following upgrades have been deferred due to phasing:",
      "Not upgrading yet due to phasing:"};
  auto isOneOf = [](std::string_view line, const auto& headings) {
    return std::find(std::begin(headings), std::end(headings), line) !=
           std::end(headings);
  };
  std::vector<AptKeptBack> kept;
  enum { none, keptBack, phased } list = none;
  while (!output.empty()) {
    std::string_view line = base::takeLine(output);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (isOneOf(line, kKept) || isOneOf(line, kPhased)) {
      list = isOneOf(line, kKept) ? keptBack : phased;
      continue;
    }
    if (line.empty() || line.front() != ' ') {
      list = none;
      continue;
    }
    if (list == none) continue;
    // "   NAME (INSTALLED => CANDIDATE)", or without versions "  A B C".
    line = base::trimSpace(line);
    size_t paren = line.find(" (");
    if (paren != std::string_view::npos && line.back() == ')') {
      std::string versions(line.substr(paren + 2, line.size() - paren - 3));
      if (size_t arrow = versions.find(" => "); arrow != std::string::npos)
        versions.replace(arrow, 4, " → ");
      kept.push_back({std::string(base::trimSpace(line.substr(0, paren))),
                      versions, list == phased});
      continue;
    }
    while (!line.empty()) {
      size_t sp = line.find(' ');
      if (sp != 0)
        kept.push_back({std::string(line.substr(0, sp)), "", list == phased});
      line.remove_prefix(sp == std::string_view::npos ? line.size() : sp + 1);
    }
  }
  return kept;
}

std::set<std::string> parsePhasedCandidates(std::string_view output) {
  std::set<std::string> phased;
  std::string package, candidate;
  while (!output.empty()) {
    std::string_view line = base::takeLine(output);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line.front() != ' ' && line.back() == ':') {
      package = std::string(line.substr(0, line.size() - 1));
      candidate.clear();
      continue;
    }
    line = base::trimSpace(line);
    if (line.substr(0, 11) == "Candidate: ") {
      candidate = std::string(base::trimSpace(line.substr(11)));
      continue;
    }
    // "     1.1 500 (phased 10%)", "*** 1.0 100" in the version table.
    if (line.substr(0, 4) == "*** ") line.remove_prefix(4);
    if (package.empty() || candidate.empty() ||
        line.substr(0, line.find(' ')) != candidate)
      continue;
    if (line.find(" (phased ") != std::string_view::npos)
      phased.insert(package);
  }
  return phased;
}

std::map<std::string, std::string> parseShellAssignments(
    std::string_view output) {
  std::map<std::string, std::string> values;
  size_t i = 0;
  while (i < output.size()) {
    size_t eq = output.find('=', i), nl = output.find('\n', i);
    if (eq == std::string_view::npos || eq > nl) {
      if (nl == std::string_view::npos) break;
      i = nl + 1;
      continue;
    }
    std::string name(base::trimSpace(output.substr(i, eq - i)));
    std::string value;
    i = eq + 1;
    // '...' pieces and backslash-escaped characters, up to the line's end
    // outside quotes.
    while (i < output.size() && output[i] != '\n') {
      if (output[i] == '\'') {
        size_t q = output.find('\'', i + 1);
        if (q == std::string_view::npos) q = output.size();
        value.append(output.substr(i + 1, q - i - 1));
        i = q + 1;
      } else if (output[i] == '\\' && i + 1 < output.size()) {
        value += output[i + 1];
        i += 2;
      } else {
        value += output[i++];
      }
    }
    if (!name.empty()) values[name] = value;
  }
  return values;
}

int unattendedOrigins(std::string_view dump) {
  // Both of the same length.
  constexpr std::string_view kLists[] = {
      "unattended-upgrade::origins-pattern:: ",
      "unattended-upgrade::allowed-origins:: "};
  int origins = 0;
  while (!dump.empty()) {
    std::string_view line = base::takeLine(dump);
    // KEY:: "VALUE"; apt's keys are matched without regard to case.
    std::string lower = base::asciiLower(line.substr(0, kLists[0].size()));
    bool listed = std::find(std::begin(kLists), std::end(kLists), lower) !=
                  std::end(kLists);
    if (!listed) continue;
    std::string_view value = base::trimSpace(line.substr(kLists[0].size()));
    if (value.size() >= 3 && value.front() == '"' && value.ends_with("\";") &&
        !base::trimSpace(value.substr(1, value.size() - 3)).empty())
      ++origins;
  }
  return origins;
}

}  // namespace os
