#pragma once
// What the update status reads in apt's output. That is `apt-get -s
// dist-upgrade`'s upgrades, removals and kept-back packages, `apt-cache
// policy`'s phased candidates and `apt-config`'s settings. Pure functions of
// text; safe from several threads.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace os {

// One package that `apt-get -s dist-upgrade` would upgrade.
struct AptUpgrade {
  std::string name;
  std::string installed;
  std::string candidate;
  // Where the candidate comes from, as apt prints it: "Label:Version/Suite"
  // entries joined by ", ".
  std::string origins;
  // One of the origins is a security suite ("...-security") or labelled so.
  bool security = false;

  friend bool operator==(const AptUpgrade&, const AptUpgrade&) = default;
};

// The upgrades in the output of `apt-get -s dist-upgrade`: its "Inst" lines
// that name an installed version, in order. Packages it would newly install
// or remove, and lines of any other form, are skipped.
std::vector<AptUpgrade> parseAptSimulation(std::string_view output);

// The packages `apt-get -s dist-upgrade` would remove to upgrade the others:
// the names on its "Remv" and "Purg" lines, in order.
std::vector<std::string> parseAptRemovals(std::string_view output);

// One package `apt-get -s dist-upgrade` keeps back.
struct AptKeptBack {
  std::string name;
  std::string versions;  // "1.0 → 1.1" as apt shows them; may be empty
  bool phased = false;   // a phased update apt defers, not kept back

  friend bool operator==(const AptKeptBack&, const AptKeptBack&) = default;
};

// The packages under the "have been kept back" and "deferred due to phasing"
// headings of `apt-get -q -s dist-upgrade`'s English output. apt 3 says "Not
// upgrading:" and "Not upgrading yet due to phasing:". Their versions come too
// when apt shows them (APT::Get::Show-Versions).
std::vector<AptKeptBack> parseAptKeptBack(std::string_view output);

// The packages whose candidate `apt-cache policy` marks "(phased N%)": a
// phased update, which apt defers on most machines at first.
std::set<std::string> parsePhasedCandidates(std::string_view output);

// The NAME='value' lines `apt-config shell` prints, values unquoted ('\''
// and \' stand for a quote).
std::map<std::string, std::string> parseShellAssignments(
    std::string_view output);

// The origins unattended-upgrades may install from in the output of
// `apt-config dump`: the entries of Unattended-Upgrade::Origins-Pattern and
// Unattended-Upgrade::Allowed-Origins that aren't empty.
int unattendedOrigins(std::string_view dump);

}  // namespace os
