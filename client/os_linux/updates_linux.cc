// The update status on Linux. In place of macOS Software Update's last
// automatic check it reports what apt already knows:
// - the upgrades `apt-get -s dist-upgrade` computes from the package lists as
//   they were last refreshed. apt itself chooses the candidates. So pins, holds
//   and phased updates count as they do for an upgrade.
// - the packages it keeps back and those it would remove;
// - when the lists were refreshed;
// - whether unattended-upgrades installs security updates.
// apt's settings come from `apt-config`, so APT_CONFIG and apt.conf.d count as
// they do for apt. When apt fails, its own words say why. Other package
// managers are named, not read.

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <set>

#include "base/small_file.h"
#include "base/text.h"
#include "client/cmd/run.h"
#include "client/os/status_fit.h"
#include "client/os_linux/apt_parse.h"
#include "client/os_linux/status_linux.h"
#include "platform/host/host_name.h"
#include "platform/stats/os_release.h"

namespace os {
namespace {

// What is asked of `apt-config shell`: NAME and the setting. /d and /f make apt
// resolve a folder or file setting to its full path.
constexpr std::pair<const char*, const char*> kAptSettings[] = {
    {"STATE", "Dir::State/d"},
    {"LISTS", "Dir::State::lists/d"},
    {"STATUS", "Dir::State::status/f"},
    {"PKGCACHE", "Dir::Cache::pkgcache/f"},
    {"SRCPKGCACHE", "Dir::Cache::srcpkgcache/f"},
    {"PERIODIC", "APT::Periodic::Enable"},
    {"UNATTENDED", "APT::Periodic::Unattended-Upgrade"},
};

// The most entries of the lists folder looked at.
constexpr int kMaxListFiles = 10000;

constexpr const char* kNothingChanged = "nothing is installed or refreshed";

// The systemd timer that runs apt's daily upgrade job, and with it
// unattended-upgrades, and the service that is the job.
constexpr const char* kUpgradeTimer = "apt-daily-upgrade.timer";
constexpr const char* kUpgradeService = "apt-daily-upgrade.service";

bool isExecutable(const std::string& path) {
  return !path.empty() && ::access(path.c_str(), X_OK) == 0;
}

std::string utcTime(time_t t) {
  struct tm tm;
  char buf[40];
  if (::gmtime_r(&t, &tm) == nullptr ||
      ::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm) == 0)
    return "";
  return buf;
}

// The modification time of the entry at `path`, its link not followed; 0
// when it can't be read.
time_t entryTime(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

// The newest package list in apt's lists folder: its files, or the links a
// file: source leaves there. The lock file and the folders are not lists.
time_t newestList(const std::string& lists) {
  std::error_code ec;
  std::filesystem::directory_iterator it(lists, ec), end;
  time_t newest = 0;
  for (int n = 0; !ec && it != end && n < kMaxListFiles;
       it.increment(ec), ++n) {
    std::string name = it->path().filename().string();
    auto kind = it->symlink_status(ec).type();
    if (ec || name == "lock" ||
        (kind != std::filesystem::file_type::regular &&
         kind != std::filesystem::file_type::symlink))
      continue;
    newest = std::max(newest, entryTime(it->path().string()));
  }
  return newest;
}

std::string setting(const std::map<std::string, std::string>& apt,
                    const char* name) {
  auto it = apt.find(name);
  return it == apt.end() ? std::string() : it->second;
}

std::map<std::string, std::string> aptSettings(const base::Context& ctx,
                                               const StatusSources& sources) {
  std::vector<std::string> args{"shell"};
  for (auto [name, key] : kAptSettings) {
    args.emplace_back(name);
    args.emplace_back(key);
  }
  auto r = cmd::run(ctx, sources.limit, sources.aptConfig, args);
  if (!r.status.ok()) return {};
  return parseShellAssignments(r.output);
}

// apt may be able to write its cache files: as root, or with a cache folder of
// the user's own. `apt-get -s` would then save the cache it builds there. So it
// is told to keep the cache in memory. Without apt's settings, too.
bool cacheWritable(const std::map<std::string, std::string>& apt) {
  if (apt.empty()) return true;
  for (const char* name : {"PKGCACHE", "SRCPKGCACHE"}) {
    std::string file = setting(apt, name);
    if (file.empty()) continue;
    std::string folder = std::filesystem::path(file).parent_path().string();
    if (::access(folder.c_str(), W_OK) == 0) return true;
  }
  return false;
}

// `text` without a UTF-8 character cut at its end.
std::string_view wholeCharacters(std::string_view text) {
  size_t start = text.size();
  for (int back = 0; back < 4 && start > 0; ++back) {
    unsigned char c = static_cast<unsigned char>(text[start - 1]);
    if ((c & 0xC0) != 0x80) break;
    --start;
  }
  if (start == 0) return text;
  unsigned char lead = static_cast<unsigned char>(text[start - 1]);
  size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return text.size() - (start - 1) < need ? text.substr(0, start - 1) : text;
}

// At most two lines of apt's whole error output, joined by a space and cut
// to the length of a command's error text. They are its "E:" lines when it
// wrote any, else its first lines. The warnings before the "E:" lines can
// fill kilobytes, and say less.
std::string aptWords(std::string_view said) {
  std::vector<std::string_view> lines, errors;
  while (!said.empty()) {
    std::string_view line = base::trimSpace(base::takeLine(said));
    if (line.empty()) continue;
    lines.push_back(line);
    if (line.substr(0, 3) == "E: ") errors.push_back(line);
  }
  const auto& chosen = errors.empty() ? lines : errors;
  std::string text;
  for (size_t i = 0; i < chosen.size() && i < 2; ++i)
    text += (i ? " " : "") + std::string(chosen[i]);
  return std::string(
      wholeCharacters(std::string_view(text).substr(0, cmd::kMaxErrorText)));
}

// apt keeps the cache it builds in memory where it could save it.
void addCacheOptions(std::vector<std::string>& args,
                     const std::map<std::string, std::string>& apt) {
  if (!cacheWritable(apt)) return;
  for (const char* opt :
       {"Dir::Cache::pkgcache=", "Dir::Cache::srcpkgcache="}) {
    args.emplace_back("-o");
    args.emplace_back(opt);
  }
}

// apt's texts in English whatever the person's language: the document is
// English, and apt's lists are found by their headings.
cmd::RunOptions inEnglish() {
  cmd::RunOptions options;
  options.environment = {"LC_ALL=C"};
  return options;
}

// apt 2.6 lists a phased update it defers under "kept back", without a heading
// of its own. `apt-cache policy` marks such a candidate "(phased N%)". Marks
// those packages phased. The others stay as they are when apt-cache can't tell.
void markPhased(const base::Context& ctx, const StatusSources& sources,
                const std::map<std::string, std::string>& apt,
                std::vector<AptKeptBack>& kept) {
  std::vector<std::string> args{"-q"};
  addCacheOptions(args, apt);
  args.emplace_back("policy");
  for (const auto& k : kept)
    if (!k.phased) args.push_back(k.name);
  if (args.back() == "policy" || !isExecutable(sources.aptCache)) return;
  auto r = cmd::run(ctx, sources.aptLimit, sources.aptCache, args, inEnglish());
  if (!r.status.ok()) return;
  std::set<std::string> phased = parsePhasedCandidates(r.output);
  for (auto& k : kept) k.phased = k.phased || phased.count(k.name) > 0;
}

// What `apt-get -s dist-upgrade` said: the upgrades, the packages kept back
// and those it would remove, or why it gave nothing.
struct Simulation {
  std::vector<AptUpgrade> upgrades;
  std::vector<AptKeptBack> keptBack;
  std::vector<std::string> removals;
  std::string error;  // "" when the run succeeded
};

Simulation simulate(const base::Context& ctx, const StatusSources& sources,
                    const std::map<std::string, std::string>& apt) {
  // -s: simulate only. Simulation takes no lock already; saying so keeps it
  // that way whatever the configuration says. Even a simulation writes its
  // installation plan to the planner log (Dir::Log::Planner) where it may.
  // An empty name turns that off. -q (not -qq) and Show-Versions make apt
  // list the packages it keeps back, one a line with their versions.
  std::vector<std::string> args{"-q", "-s",
                                "-o", "Debug::NoLocking=true",
                                "-o", "Dir::Log::Planner=",
                                "-o", "APT::Get::Show-Versions=true"};
  addCacheOptions(args, apt);
  args.emplace_back("dist-upgrade");
  auto r = cmd::run(ctx, sources.aptLimit, sources.aptGet, args, inEnglish());
  Simulation sim;
  if (r.status.ok()) {
    sim.upgrades = parseAptSimulation(r.output);
    sim.keptBack = parseAptKeptBack(r.output);
    sim.removals = parseAptRemovals(r.output);
    markPhased(ctx, sources, apt, sim.keptBack);
    return sim;
  }
  const base::Error& e = r.status.error();
  if (e.kind == base::ErrorKind::deadline)
    sim.error = "apt-get took longer than " + durationText(sources.aptLimit);
  else if (e.kind == base::ErrorKind::command && !r.errorOutput.empty())
    sim.error = "apt-get failed: " + aptWords(r.errorOutput);
  else
    sim.error = "apt-get failed: " + e.message;
  return sim;
}

std::string describe(const AptUpgrade& u) {
  return u.name + " " + u.installed + " → " + u.candidate + " (" +
         (u.security ? "security; " : "") + u.origins + ")";
}

// The packages dpkg holds ("hold" selected, as `apt-mark hold` leaves it).
std::set<std::string> heldPackages(const std::optional<std::string>& status) {
  if (!status) return {};
  std::set<std::string> held;
  for (const auto& p : dpkgPackages(*status))
    if (p.status.substr(0, 5) == "hold ") held.insert(p.name);
  return held;
}

void setUpgrades(json::Map& doc, const Simulation& sim,
                 const std::set<std::string>& held) {
  json::Array all, security, kept, removed;
  for (const auto& u : sim.upgrades) {
    all.emplace_back(describe(u));
    if (u.security) security.emplace_back(describe(u));
  }
  for (const auto& k : sim.keptBack) {
    std::string name = k.name.substr(0, k.name.find(':'));  // no ":i386"
    // A held package stays back whatever its candidate.
    std::string why = held.count(name) ? "held"
                      : k.phased       ? "phased update, deferred"
                                       : "kept back by apt";
    std::string entry = k.name;
    if (!k.versions.empty()) entry += " " + k.versions;
    kept.emplace_back(entry + " (" + why + ")");
  }
  // What `apt full-upgrade`, which the document recommends, would remove.
  for (const auto& name : sim.removals) removed.emplace_back(name);
  doc["recommended_updates_count"] = std::to_string(all.size());
  doc["security_updates_count"] = std::to_string(security.size());
  doc["kept_back_count"] = std::to_string(kept.size());
  doc["recommended_updates"] = json::listOrNull(std::move(all));
  doc["security_updates"] = json::listOrNull(std::move(security));
  doc["kept_back"] = json::listOrNull(std::move(kept));
  doc["would_remove_count"] = std::to_string(removed.size());
  doc["would_remove"] = json::listOrNull(std::move(removed));
}

// The latest of apt's stamps of a successful `apt-get update` and the newest
// package list. update-success-stamp is left after every successful update
// where a desktop's hook touches it. That hook is
// APT::Update::Post-Invoke-Success (update-notifier). update-stamp is left by
// Debian's daily job (apt.systemd.daily) after its own successful update. A
// list keeps the time its repository last changed. So an update that changed
// nothing leaves the lists as they were.
void setLastCheck(json::Map& doc,
                  const std::map<std::string, std::string>& apt) {
  std::string state = setting(apt, "STATE"), lists = setting(apt, "LISTS");
  const struct {
    time_t time;
    const char* from;
  } sources[] = {
      {state.empty() ? 0 : entryTime(state + "/periodic/update-success-stamp"),
       "apt's update-success-stamp"},
      {state.empty() ? 0 : entryTime(state + "/periodic/update-stamp"),
       "apt's update-stamp (left by its daily job)"},
      {lists.empty() ? 0 : newestList(lists),
       "the newest package list (apt-get update changed it)"},
  };
  const auto* latest = &sources[0];
  for (const auto& s : sources)
    if (s.time > latest->time) latest = &s;
  if (latest->time == 0) return;
  doc["last_successful_check"] = utcTime(latest->time);
  doc["last_successful_check_from"] = latest->from;
}

// Whether the origins unattended-upgrades may install from, in apt's
// configuration, are none: nothing when `apt-config dump` fails.
std::optional<bool> noAllowedOrigins(const base::Context& ctx,
                                     const StatusSources& sources) {
  auto r = cmd::run(ctx, sources.limit, sources.aptConfig,
                    {"dump", "Unattended-Upgrade"});
  if (!r.status.ok()) return std::nullopt;
  return unattendedOrigins(r.output) == 0;
}

// Whether apt's daily job installs security updates. It runs
// unattended-upgrades when that is installed and
// APT::Periodic::Unattended-Upgrade is set and not "0". That installs only from
// the origins its settings allow. Under systemd the job is
// apt-daily-upgrade.service, run only from apt-daily-upgrade.timer. The timer
// must then be enabled, and neither may be masked. Without systemd, cron runs
// it.
void setAutomatic(const base::Context& ctx, const StatusSources& sources,
                  json::Map& doc, const std::map<std::string, std::string>& apt,
                  const std::optional<std::string>& status) {
  if (!status) return;
  std::string periodic = setting(apt, "PERIODIC");
  std::string unattended = setting(apt, "UNATTENDED");
  std::string text;
  if (!dpkgInstalled(*status, "unattended-upgrades"))
    text = "off: unattended-upgrades is not installed";
  else if (periodic == "0")
    text = "off: APT::Periodic::Enable is \"0\"";
  else if (unattended.empty())
    text = "off: APT::Periodic::Unattended-Upgrade is not set";
  else if (unattended == "0")
    text = "off: APT::Periodic::Unattended-Upgrade is \"0\"";
  std::string isSet =
      "APT::Periodic::Unattended-Upgrade is \"" + unattended + "\"";
  const bool systemd = systemdRuns(sources.root);
  auto unitOff = [](const char* unit, const char* what, UnitState state) {
    return std::string("off: ") + unit + " (" + what + ") is " +
           (state == UnitState::notFound ? "not installed"
            : state == UnitState::masked ? "masked"
                                         : "not enabled");
  };
  if (text.empty() && systemd) {
    UnitState timer = unitState(sources.root, kUpgradeTimer);
    UnitState service = unitState(sources.root, kUpgradeService);
    if (timer != UnitState::enabled)
      text =
          unitOff(kUpgradeTimer, "which runs apt's daily upgrade job", timer);
    else if (service == UnitState::notFound || service == UnitState::masked)
      text = unitOff(kUpgradeService, "apt's daily upgrade job", service);
  }
  if (text.empty() && noAllowedOrigins(ctx, sources).value_or(false))
    text =
        "off: unattended-upgrades allows no origin to install from "
        "(Unattended-Upgrade::Origins-Pattern and "
        "Unattended-Upgrade::Allowed-Origins are empty)";
  if (text.empty())
    text = systemd ? "on: unattended-upgrades is installed, " + isSet +
                         " and " + kUpgradeTimer + " is enabled"
                   : "on: unattended-upgrades is installed and " + isSet;
  doc["automatic_security_updates"] = text;
}

std::map<std::string, std::string> osRelease(const std::string& root) {
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"})
    if (auto text = base::readSmallFile(root + file))
      return platform::parseOsRelease(text.value());
  return {};
}

// "Debian GNU/Linux 12": the distribution's name and version.
std::string distribution(const std::map<std::string, std::string>& release) {
  auto get = [&release](const char* key) {
    auto it = release.find(key);
    return it == release.end() ? std::string() : it->second;
  };
  std::string name = get("NAME");
  if (name.empty()) return get("PRETTY_NAME");
  std::string version = get("VERSION_ID");
  return version.empty() ? name : name + " " + version;
}

void setInstalledVersion(json::Map& doc,
                         const std::map<std::string, std::string>& release,
                         const std::string& root) {
  std::string system;
  if (auto it = release.find("PRETTY_NAME"); it != release.end())
    system = it->second;
  if (system.empty()) system = distribution(release);
  auto kernel = base::readSmallFile(root + "/proc/sys/kernel/osrelease", 4096);
  std::string kernelText =
      kernel ? std::string(base::trimSpace(kernel.value())) : std::string();
  if (!kernelText.empty())
    system += (system.empty() ? "" : ", ") + std::string("Linux kernel ") +
              kernelText;
  if (!system.empty()) doc["installed_version"] = system;
}

// A package manager this tool names without reading it.
struct OtherManager {
  const char* name;
  std::string StatusSources::*path;
  const char* howToInstall;
};

const OtherManager kOtherManagers[] = {
    {"dnf", &StatusSources::dnf,
     "the desktop's software updater, or in a terminal: sudo dnf upgrade "
     "--refresh"},
    {"zypper", &StatusSources::zypper,
     "the desktop's software updater, or in a terminal: sudo zypper update "
     "(sudo zypper dup on a rolling release)"},
    {"pacman", &StatusSources::pacman, "in a terminal: sudo pacman -Syu"},
};

void aptStatus(const base::Context& ctx, const StatusSources& sources,
               const std::string& system, json::Map& doc) {
  doc["source"] = "apt (" + system +
                  "), the upgrades apt would install from its package lists "
                  "as last refreshed (" +
                  kNothingChanged + ")";
  doc["how_to_install"] =
      "the desktop's software updater (GNOME Software, Software Updater, "
      "Discover), or in a terminal: sudo apt update && sudo apt full-upgrade";
  auto apt = aptSettings(ctx, sources);
  setLastCheck(doc, apt);
  // dpkg's status, read once: what is installed, and what is held.
  const std::string statusFile = setting(apt, "STATUS");
  const auto status =
      statusFile.empty() ? std::nullopt : readDpkgStatus(statusFile);
  setAutomatic(ctx, sources, doc, apt, status);
  Simulation sim = simulate(ctx, sources, apt);
  if (sim.error.empty())
    setUpgrades(doc, sim, heldPackages(status));
  else if (!ctx.err())  // an ended call's document is not sent
    doc["recommended_updates_error"] = sim.error;
}

}  // namespace

json::Value updatesStatus(const base::Context& ctx,
                          const StatusSources& sources) {
  json::Map doc;
  doc["computer"] = platform::hostname();
  auto release = osRelease(sources.root);
  setInstalledVersion(doc, release, sources.root);
  std::string system = distribution(release);
  if (system.empty()) system = "Linux";
  if (isExecutable(sources.aptGet) && isExecutable(sources.aptConfig)) {
    aptStatus(ctx, sources, system, doc);
    // A system long without updates lists thousands; the counts stay.
    return fitStatusLists(
        std::move(doc), {{"recommended_updates", "recommended_updates_omitted"},
                         {"security_updates", "security_updates_omitted"},
                         {"kept_back", "kept_back_omitted"},
                         {"would_remove", "would_remove_omitted"}});
  }
  for (const auto& m : kOtherManagers) {
    if (!isExecutable(sources.*m.path)) continue;
    doc["source"] = std::string(m.name) + " (" + system +
                    "): listing its updates is not supported yet (" +
                    kNothingChanged + ")";
    doc["how_to_install"] = m.howToInstall;
    return doc;
  }
  doc["source"] =
      "no package manager found that this reads (apt, dnf, "
      "zypper, pacman); nothing is installed";
  doc["how_to_install"] = "the system's own software updater";
  return doc;
}

std::string durationText(base::Clock::duration limit) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit);
  if (ms.count() % 1000 == 0) return std::to_string(ms.count() / 1000) + " s";
  return std::to_string(ms.count()) + " ms";
}

}  // namespace os
