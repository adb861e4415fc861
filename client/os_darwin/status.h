#pragma once
// The update and security status tools: documents built from what macOS itself
// reports. They read its preferences (`defaults read`) and run its command-line
// tools by their full paths, each run limited to 5 seconds. They install
// nothing and start no check or scan. What can't be read is left out, so
// neither ever fails as a whole. The text helpers are pure. Everything here is
// safe from several threads.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/json.h"
#include "client/os/status.h"

namespace os {

// The programs the tools run and the limit of each run. The product always
// uses these values; tests put scripts in their place.
struct StatusCommands {
  std::string defaults = "/usr/bin/defaults";
  std::string swVers = "/usr/bin/sw_vers";
  std::string spctl = "/usr/sbin/spctl";
  std::string fdesetup = "/usr/bin/fdesetup";
  std::string socketfilterfw =
      "/usr/libexec/ApplicationFirewall/socketfilterfw";
  base::Clock::duration limit = std::chrono::seconds(5);
};

// What Software Update found at its last automatic check, and the installed
// macOS version. Keys computer, source, last_successful_check,
// recommended_updates_count, recommended_updates, installed_version,
// how_to_install. A list too long for a tool result keeps its first names.
// recommended_updates_omitted says how many it left out.
json::Value updatesStatus(const base::Context& ctx,
                          const StatusCommands& commands);

// Gatekeeper, FileVault, the application firewall and the XProtect version. The
// version is the newer of the two places its bundle is updated in. Keys
// computer, gatekeeper, filevault_disk_encryption, firewall, xprotect_version,
// note.
json::Value securityStatus(const base::Context& ctx,
                           const StatusCommands& commands);

// `defaults read DOMAIN KEY`: the trimmed output, or "" when the run reports
// any error.
std::string defaultsRead(const base::Context& ctx, const std::string& domain,
                         const std::string& key,
                         const StatusCommands& commands = {});

// The update display names in the printed form of the RecommendedUpdates
// preference. They come in the order found, duplicates and empty names
// included. The escapes of a quoted name are decoded: \Uxxxx UTF-16 units, also
// written \\Uxxxx, \" and \\, \n, \t and the others, octal ones. A no-break
// space becomes a plain space. No names: no elements.
std::vector<std::string> updateNames(std::string_view text);

// The newer of two version texts such as "5284" or "2.1.3". They are compared
// part by part between the dots. Digits compare by their value (a missing part
// counts as 0), other parts by their bytes. An empty text loses; of two equal
// ones, `a`.
std::string_view newerVersion(std::string_view a, std::string_view b);

// The words of `text` joined by single spaces: runs of white space (Unicode
// included) become one space, none at either end.
std::string compact(std::string_view text);

}  // namespace os
