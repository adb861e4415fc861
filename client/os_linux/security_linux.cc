// The security status on Linux. In place of FileVault, the application firewall
// and Gatekeeper it reports:
// - the encryption of the home folder. That is dm-crypt under its file system,
//   from sysfs; the file system's own fscrypt encryption, from statx; or an
//   eCryptfs mount.
// - ufw's setting, firewalld's state and nftables' boot-time ruleset. systemd's
//   unit links tell what starts with the system.
// - Secure Boot, from the EFI variables;
// - the active mandatory access control (AppArmor, SELinux).
// All of it is readable without administrator rights, apart from what each text
// says needs them. Nothing is scanned.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "base/small_file.h"
#include "base/text.h"
#include "client/cmd/run.h"
#include "client/os_linux/encryption.h"
#include "client/os_linux/nftables.h"
#include "client/os_linux/status_linux.h"
#include "platform/host/host_name.h"
#include "platform/stats/os_release.h"

namespace os {
namespace {

// The most of a command's output kept in the document, in bytes.
constexpr size_t kMaxCommandText = 300;

constexpr const char* kSecureBootVar =
    "SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c";

// What dpkg says is installed, when its status file can be read.
struct Packages {
  std::optional<std::string> status;  // dpkg's status file

  // Installed by dpkg's word ("rc", removed with its settings kept, is not);
  // without dpkg's status, by the program being there.
  bool installed(const std::string& root, const char* package,
                 const char* program) const {
    if (status) return dpkgInstalled(*status, package);
    return exists(root + program);
  }
};

// Whether a unit starts with the system, as a clause: "" when systemd doesn't
// run the system.
std::string startsWithSystem(const std::string& root, const char* unit) {
  if (!systemdRuns(root)) return "";
  switch (unitState(root, unit)) {
    case UnitState::enabled: return std::string(unit) + " is enabled";
    case UnitState::masked: return std::string(unit) + " is masked";
    case UnitState::disabled: return std::string(unit) + " is not enabled";
    case UnitState::notFound: return std::string(unit) + " is not installed";
  }
  return "";
}

// ufw's setting, read from its configuration file, and whether its service
// loads it at start; its rules themselves need administrator rights.
std::string ufwState(const std::string& root, const Packages& packages) {
  if (!packages.installed(root, "ufw", "/usr/sbin/ufw")) return "";
  auto text = base::readSmallFile(root + "/etc/ufw/ufw.conf");
  if (!text) return "ufw is installed; its setting can't be read";
  // ufw.conf has the KEY=value form of os-release.
  if (base::asciiLower(platform::parseOsRelease(text.value())["ENABLED"]) !=
      "yes")
    return "ufw is installed but not enabled";
  std::string service = startsWithSystem(root, "ufw.service");
  const char* rules = "reading its rules needs administrator rights";
  if (service.empty()) return "ufw is enabled (" + std::string(rules) + ")";
  if (unitState(root, "ufw.service") == UnitState::enabled)
    return "ufw is enabled and starts with the system (ufw.service is "
           "enabled; " +
           std::string(rules) + ")";
  return "ufw is enabled in /etc/ufw/ufw.conf, but " + service +
         ", so it does not start with the system (" + rules + ")";
}

// Why a command failed, from its whole error output. Its "Error:" line, else
// its last line: a Python traceback ends with the exception raised.
std::string failureLine(std::string_view said) {
  std::string_view last;
  while (!said.empty()) {
    std::string_view line = base::trimSpace(base::takeLine(said));
    if (line.substr(0, 6) == "Error:") return std::string(line);
    if (!line.empty()) last = line;
  }
  return std::string(last);
}

// firewalld's state as `firewall-cmd --state` prints it ("running", "not
// running"). When the command fails silently or hangs, it says it could not be
// asked. "" when it isn't installed or the call has ended.
std::string firewalldState(const base::Context& ctx,
                           const StatusSources& sources) {
  if (::access(sources.firewallCmd.c_str(), X_OK) != 0) return "";
  auto r = cmd::run(ctx, sources.limit, sources.firewallCmd, {"--state"});
  std::string out = firstLine(r.output);
  if (!out.empty()) return "firewalld is " + out.substr(0, kMaxCommandText);
  if (ctx.err()) return "";  // an ended call's document is not sent
  std::string why;
  if (r.status.ok())
    why = "it printed nothing";
  else if (r.status.error().kind == base::ErrorKind::deadline)
    why = "it took longer than " + durationText(sources.limit);
  else if (!r.errorOutput.empty())
    why = failureLine(r.errorOutput).substr(0, kMaxCommandText);
  else
    why = firstLine(r.status.error().message);
  return "firewalld is installed, but firewall-cmd --state could not tell "
         "its state (" +
         why + ")";
}

// "1 rule", "3 chains": `n` and the word, in the plural unless n is 1.
std::string counted(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// nftables' own boot-time ruleset: whether nftables.service loads
// /etc/nftables.conf at start, and what that file holds. The rules in force
// (added since with nft, or through iptables) need administrator rights, so
// the text says what it read.
std::string nftablesState(const std::string& root, const Packages& packages) {
  if (!packages.installed(root, "nftables", "/usr/sbin/nft")) return "";
  std::string text = "nftables is installed";
  std::string service = startsWithSystem(root, "nftables.service");
  if (!service.empty()) text += ", " + service;
  std::string conf = "/etc/nftables.conf";
  auto file = base::readSmallFile(root + conf);
  if (!file) return text + "; " + conf + " can't be read";
  NftablesConfig found = nftablesRules(file.value());
  text += ", and the ruleset " + conf +
          " loads at boot (rules added since, with nft or iptables, need "
          "administrator rights to read) holds " +
          (found.rules == 0 ? std::string("no rules")
                            : counted(found.rules, "rule", "rules"));
  // A chain's policy is what it does with what no rule decided.
  if (found.dropPolicies > 0)
    text +=
        " and " +
        counted(found.dropPolicies, "chain that drops", "chains that drop") +
        " by default (policy drop)";
  if (found.includes) text += ", and includes other files";
  return text;
}

void setFirewall(const base::Context& ctx, json::Map& doc,
                 const StatusSources& sources) {
  Packages packages{readDpkgStatus(sources.root + "/var/lib/dpkg/status")};
  std::string text;
  for (const std::string& part :
       {ufwState(sources.root, packages), firewalldState(ctx, sources),
        nftablesState(sources.root, packages)})
    if (!part.empty()) text += (text.empty() ? "" : "; ") + part;
  if (text.empty()) {
    if (ctx.err()) return;
    text =
        "none of ufw, firewalld and nftables is installed; other firewall "
        "rules (iptables) need administrator rights to read";
  }
  doc["firewall"] = text;
}

// Secure Boot from the EFI variable SecureBoot: 4 bytes of attributes, then
// 1 (on) or 0 (off). The older sysfs interface holds the value alone.
std::optional<std::string> secureBoot(const std::string& root) {
  std::string efi = root + "/sys/firmware/efi";
  if (!exists(efi)) return "not an EFI system (started without EFI firmware)";
  auto var = base::readSmallFile(efi + "/efivars/" + kSecureBootVar, 64);
  std::optional<char> value;
  if (var && var.value().size() >= 5) value = var.value()[4];
  if (!value) {
    auto old =
        base::readSmallFile(efi + "/vars/" + kSecureBootVar + "/data", 64);
    if (old && old.value().size() == 1) value = old.value()[0];
  }
  if (value) return *value == 1 ? "enabled" : "disabled";
  // An empty efivars folder is efivarfs not mounted: nothing can be said.
  std::error_code ec;
  bool mounted = !std::filesystem::is_empty(efi + "/efivars", ec) && !ec;
  if (mounted && !exists(efi + "/efivars/" + kSecureBootVar))
    return "not supported by this firmware (it has no SecureBoot variable)";
  return std::nullopt;
}

bool hasWord(std::string_view list, std::string_view word) {
  while (!list.empty()) {
    size_t comma = list.find(',');
    if (list.substr(0, comma) == word) return true;
    list.remove_prefix(comma == std::string_view::npos ? list.size()
                                                       : comma + 1);
  }
  return false;
}

std::string appArmorState(const std::string& root) {
  // One line a profile, and snaps bring thousands: more than the usual
  // 1 MiB may be needed. 16 MiB still bounds what is read.
  auto profiles = base::readSmallFile(
      root + "/sys/kernel/security/apparmor/profiles", 16 << 20);
  if (!profiles)
    return "AppArmor is enabled (its profiles need administrator rights to "
           "read)";
  int enforce = 0, complain = 0, other = 0;
  std::string_view rest = profiles.value();
  while (!rest.empty()) {
    std::string_view line = base::takeLine(rest);
    if (line.empty()) continue;
    if (line.ends_with(" (enforce)"))
      ++enforce;
    else if (line.ends_with(" (complain)"))
      ++complain;
    else
      ++other;
  }
  std::string text = "AppArmor is enabled: " + std::to_string(enforce) +
                     " profiles in enforce mode, " + std::to_string(complain) +
                     " in complain mode";
  if (other > 0) text += ", " + std::to_string(other) + " in other modes";
  return text;
}

// The active mandatory access control. The kernel's list of active security
// modules decides when it can be read; else AppArmor's module parameter and
// SELinux's file system.
std::string accessControl(const std::string& root) {
  auto lsmFile = base::readSmallFile(root + "/sys/kernel/security/lsm", 4096);
  std::string lsm = firstLine(lsmFile.valueOr(""));
  std::vector<std::string> parts;
  bool appArmor =
      lsmFile
          ? hasWord(lsm, "apparmor")
          : firstLine(base::readSmallFile(
                          root + "/sys/module/apparmor/parameters/enabled", 64)
                          .valueOr("")) == "Y";
  if (appArmor) parts.push_back(appArmorState(root));
  std::string enforce = firstLine(
      base::readSmallFile(root + "/sys/fs/selinux/enforce", 64).valueOr(""));
  if (enforce == "1")
    parts.push_back("SELinux is enforcing");
  else if (enforce == "0")
    parts.push_back("SELinux is permissive");
  else if (hasWord(lsm, "selinux"))
    parts.push_back("SELinux is active; its mode can't be read");
  std::string text;
  for (const auto& p : parts) text += (text.empty() ? "" : "; ") + p;
  if (!text.empty()) return text;
  text = "none: neither AppArmor nor SELinux is active";
  if (!lsm.empty()) text += " (active security modules: " + lsm + ")";
  return text;
}

}  // namespace

json::Value securityStatus(const base::Context& ctx,
                           const StatusSources& sources) {
  json::Map doc;
  doc["computer"] = platform::hostname();
  setDiskEncryption(doc, sources);
  setFirewall(ctx, doc, sources);
  if (auto v = secureBoot(sources.root)) doc["secure_boot"] = *v;
  doc["mandatory_access_control"] = accessControl(sources.root);
  doc["note"] =
      "this reads the system's own settings and runs no scan; Linux has no "
      "built-in malware scanner";
  return doc;
}

}  // namespace os
