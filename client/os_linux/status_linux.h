#pragma once
// The update and security status tools on Linux. They stand in for the macOS
// sources: Software Update's preferences, spctl, fdesetup, the application
// firewall. They use what a Linux desktop already knows. That is the package
// manager's state as apt itself reads it, and the settings under /etc, /proc
// and /sys. They install nothing, refresh nothing, take no lock, write no
// package state and run no scan. Commands run by full path, with 5 seconds
// each. apt's simulation and apt-cache's policy get 30 seconds each. With many
// upgrades, or on a busy machine, apt takes 10 s and more. What can't be read
// leaves its keys out, and so does a command that fails or hangs. apt's failure
// is said in its own words. So neither tool ever fails as a whole.
//
// apt's output is parsed in apt_parse.h, nftables' file in nftables.h. The disk
// encryption is probed in encryption.h. The system's records are read in
// system_files.h. Everything here is safe from several threads.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/json.h"
#include "client/os/status.h"
#include "client/os_linux/system_files.h"

namespace os {

// Where the tools look. The product uses these values; tests put a fixture
// folder under `root` and scripts in place of the commands.
struct StatusSources {
  // Prefix of the system files read (/etc/os-release, /proc, /sys, ufw.conf,
  // systemd's unit folders, dpkg's status): "" for the running system.
  std::string root;
  // The home folder whose file system `disk_encryption` describes; "" for
  // the user's own.
  std::string home;
  std::string aptGet = "/usr/bin/apt-get";
  std::string aptConfig = "/usr/bin/apt-config";
  std::string aptCache = "/usr/bin/apt-cache";
  // Package managers that are named but not read.
  std::string dnf = "/usr/bin/dnf";
  std::string zypper = "/usr/bin/zypper";
  std::string pacman = "/usr/bin/pacman";
  std::string firewallCmd = "/usr/bin/firewall-cmd";
  // The limit of each quick command (apt-config, firewall-cmd).
  base::Clock::duration limit = std::chrono::seconds(5);
  // The limit of `apt-get -s dist-upgrade`, and of `apt-cache policy` of what
  // it keeps back. Together they stay well inside a call's 85 s.
  base::Clock::duration aptLimit = std::chrono::seconds(30);
  // The attributes statx reports of a path (STATX_ATTR_*), and which of them
  // the file system knows. Tests stand in for a file system that encrypts.
  std::function<std::optional<StatxAttributes>(const std::string& path)>
      attributes = statxAttributes;
};

// Keys computer, source, installed_version, how_to_install. With apt also:
//   last_successful_check (and last_successful_check_from),
//   recommended_updates_count, recommended_updates,
//   security_updates_count, security_updates,
//   kept_back_count, kept_back, would_remove_count, would_remove
//   (or, when apt failed, recommended_updates_error),
//   automatic_security_updates.
// A list too long for a tool result keeps its first entries. LIST_omitted says
// how many it left out.
json::Value updatesStatus(const base::Context& ctx,
                          const StatusSources& sources);

// Keys computer, disk_encryption, firewall, secure_boot,
// mandatory_access_control, note. The firewall is ufw's setting and its
// service, firewalld's state and nftables' service and configuration file.
json::Value securityStatus(const base::Context& ctx,
                           const StatusSources& sources);

// A limit as the documents say it: "30 s", or "300 ms" when it isn't whole
// seconds.
std::string durationText(base::Clock::duration limit);

}  // namespace os
