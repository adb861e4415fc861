#pragma once
// Readers of the files that name a Linux distribution's release
// (/etc/os-release, /etc/debian_version). Pure functions over strings, safe
// from several threads.

#include <map>
#include <string>
#include <string_view>

namespace platform {

// The KEY=value lines of an os-release(5) text. Values are unquoted as the
// shell would. Inside double quotes a backslash escapes $, ", \ and `, and
// stays before any other character. Inside single quotes nothing is escaped.
// Comments, blank lines and lines without '=' are skipped. A key given twice
// keeps its last value. Files of the same form (ufw.conf) read the same way.
std::map<std::string, std::string> parseOsRelease(std::string_view text);

// VERSION_ID of an /etc/os-release text, unquoted; empty when the text has
// none.
std::string osReleaseVersion(std::string_view text);

// The version to show for os-release's `versionId`, given the text of
// /etc/debian_version. That is its point release ("12.11") when it equals
// `versionId` or continues it with a dot and digits. Otherwise it is
// `versionId`: testing's file says "trixie/sid", and Ubuntu's names the
// Debian it builds on.
std::string pointRelease(std::string_view versionId,
                         std::string_view debianVersion);

}  // namespace platform
