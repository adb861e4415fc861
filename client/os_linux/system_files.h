#pragma once
// The system's own records as the status tools read them, without asking any
// service. They are small files, dpkg's status, systemd's unit links and a
// file's statx attributes. Reads files only; safe from several threads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace os {

// The attributes of a file, as statx(2) reports them.
struct StatxAttributes {
  uint64_t set = 0;    // stx_attributes
  uint64_t known = 0;  // stx_attributes_mask: those the file system reports
};
// Nothing when statx fails.
std::optional<StatxAttributes> statxAttributes(const std::string& path);

// Whether the dpkg status text lists `package` as installed. Its state is then
// "installed", or "triggers-pending" or "triggers-awaited". Those two are
// installed and configured, their triggers yet to run.
bool dpkgInstalled(std::string_view status, std::string_view package);

// The Package and Status of each stanza of a dpkg status text.
struct DpkgPackage {
  std::string name;
  std::string status;  // "install ok installed", "deinstall ok config-files"
};
std::vector<DpkgPackage> dpkgPackages(std::string_view status);
// dpkg's status file at `path`; a full desktop's is a few MB. Nothing when it
// can't be read or is implausibly large.
std::optional<std::string> readDpkgStatus(const std::string& path);

// What systemd's unit files and links say of a unit, without asking systemd.
// They are read from the unit folders under `root`: /etc/systemd/system,
// /run/systemd/system, /usr/local/lib/systemd/system, /usr/lib/systemd/system
// and /lib/systemd/system. The state is:
// - notFound when no file of that name is there. A link left in a .wants
//   folder enables nothing.
// - masked when the first file of the name leads to /dev/null or to an empty
//   file. Its links are followed under `root`, relative ones from their folder.
// - enabled when a link of that name sits in a .wants or .requires folder.
// - else disabled.
enum class UnitState { notFound, masked, disabled, enabled };
UnitState unitState(const std::string& root, std::string_view unit);

// Whether the system under `root` runs systemd: /run/systemd/system is a
// folder (what sd_booted() and Debian's cron jobs test).
bool systemdRuns(const std::string& root);

// Whether anything is at `path`, its links followed; false when that can't
// be told.
bool exists(const std::string& path);

// The first line of `text`, trimmed.
std::string firstLine(std::string_view text);

}  // namespace os
