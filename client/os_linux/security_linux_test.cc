#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "client/cmd/testing/script_dir.h"
#include "client/os_linux/status_linux.h"
#include "client/os_linux/testing/debian_nftables.h"
#include "platform/host/host_name.h"

namespace os {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::kDebianNftablesConf;

std::string dpkgStanza(const std::string& name, const std::string& status) {
  return "Package: " + name + "\nStatus: " + status +
         "\nVersion: 1\nDescription: test\n\n";
}

const char* kSecureBoot =
    "sys/firmware/efi/efivars/SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c";

// A system's files in a temporary folder: /etc, /proc and /sys as the
// security status reads them.
class SecurityTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    fresh();
  }

  // An empty system root; commands missing, the home folder on /.
  void fresh() {
    n_++;
    sources_ = StatusSources{};
    sources_.root = dir_.path("root" + std::to_string(n_));
    sources_.home = "/home/anna";
    sources_.firewallCmd = dir_.path("missing");
    sources_.limit = 300ms;
    sources_.attributes = [](const std::string&) {
      return std::optional<StatxAttributes>();
    };
    fs::create_directories(sources_.root);
  }

  void write(const std::string& rel, const std::string& text) {
    std::string path = sources_.root + "/" + rel;
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  void link(const std::string& rel, const std::string& target) {
    std::string path = sources_.root + "/" + rel;
    fs::create_directories(fs::path(path).parent_path());
    fs::create_symlink(target, path);
  }
  // A block device's sysfs folder: its name, device-mapper uuid and name,
  // and the devices it sits on.
  void device(const std::string& folder, const std::string& name,
              const std::string& uuid = "", const std::string& dmName = "",
              std::vector<std::string> slaves = {}) {
    write(folder + "/uevent", "MAJOR=1\nMINOR=2\nDEVNAME=" + name + "\n");
    if (!uuid.empty()) {
      write(folder + "/dm/uuid", uuid + "\n");
      write(folder + "/dm/name", dmName + "\n");
    }
    fs::create_directories(sources_.root + "/" + folder + "/slaves");
    for (const auto& s : slaves)
      fs::create_directories(sources_.root + "/" + folder + "/slaves/" + s);
  }
  // systemd runs the system; `units` are packaged, each enabled ("enabled"),
  // masked ("masked") or not ("").
  void systemd(const std::map<std::string, std::string>& units) {
    fs::create_directories(sources_.root + "/run/systemd/system");
    for (const auto& [unit, state] : units) {
      write("lib/systemd/system/" + unit, "[Unit]\n");
      if (state == "enabled")
        link("etc/systemd/system/multi-user.target.wants/" + unit,
             "/lib/systemd/system/" + unit);
      if (state == "masked") link("etc/systemd/system/" + unit, "/dev/null");
    }
  }
  void mountHome(const std::string& device, const std::string& type,
                 const std::string& source) {
    write("proc/self/mountinfo",
          "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
          "40 22 " +
              device + " / /home rw,relatime shared:2 - " + type + " " +
              source + " rw\n");
  }

  // The home folder carries statx's encrypted attribute (fscrypt).
  void encryptedHome() {
    std::string home = sources_.home;
    sources_.attributes = [home](const std::string& path) {
      if (path != home) return std::optional<StatxAttributes>();
      return std::optional<StatxAttributes>(
          {STATX_ATTR_ENCRYPTED, STATX_ATTR_ENCRYPTED | STATX_ATTR_APPEND});
    };
  }

  json::Map status() {
    return securityStatus(base::Context(), sources_).as<json::Map>();
  }

  cmd::ScriptDir dir_;
  StatusSources sources_;
  int n_ = 0;
};

TEST_F(SecurityTest, DiskEncryptionFollowsTheDeviceStack) {
  const struct {
    const char* name;
    std::function<void(SecurityTest&)> setup;
    const char* want;  // "" when the key is absent
  } cases[] = {
      {"LVM on LUKS",
       [](SecurityTest& t) {
         t.mountHome("253:2", "ext4", "/dev/mapper/vg-home");
         t.device("sys/dev/block/253:2", "dm-2", "LVM-abc", "vg-home",
                  {"dm-0"});
         t.device("sys/class/block/dm-0", "dm-0",
                  "CRYPT-LUKS2-0123456789abcdef-luks-0123", "luks-0123",
                  {"nvme0n1p3"});
         t.device("sys/class/block/nvme0n1p3", "nvme0n1p3");
       },
       "encrypted with dm-crypt (LUKS2): the home folder's file system (ext4) "
       "is on vg-home (LVM) on luks-0123 (dm-crypt LUKS2) on nvme0n1p3"},
      {"plain partition",
       [](SecurityTest& t) {
         t.mountHome("8:2", "ext4", "/dev/sda2");
         t.device("sys/dev/block/8:2", "sda2");
       },
       "not encrypted (no dm-crypt layer, no fscrypt): the home folder's file "
       "system (ext4) is on sda2"},
      {"btrfs names its device by source",
       [](SecurityTest& t) {
         t.mountHome("0:33", "btrfs", "/dev/mapper/luks-9");
         t.write("dev/dm-1", "");
         t.link("dev/mapper/luks-9", "../dm-1");
         t.device("sys/class/block/dm-1", "dm-1", "CRYPT-LUKS1-99-luks-9",
                  "luks-9", {"sda3"});
         t.device("sys/class/block/sda3", "sda3");
       },
       "encrypted with dm-crypt (LUKS1): the home folder's file system (btrfs) "
       "is on luks-9 (dm-crypt LUKS1) on sda3"},
      {"LVM over an encrypted and a plain disk",
       [](SecurityTest& t) {
         t.mountHome("253:3", "xfs", "/dev/mapper/vg-data");
         t.device("sys/dev/block/253:3", "dm-3", "LVM-x", "vg-data",
                  {"dm-0", "sdb1"});
         t.device("sys/class/block/dm-0", "dm-0", "CRYPT-PLAIN-c", "c",
                  {"sda2"});
         t.device("sys/class/block/sda2", "sda2");
         t.device("sys/class/block/sdb1", "sdb1");
       },
       "partly encrypted (dm-crypt PLAIN under part of it only): the home "
       "folder's file system (xfs) is on vg-data (LVM) on (c (dm-crypt PLAIN) "
       "on sda2 and sdb1)"},
      {"dm-verity checks, it doesn't encrypt",
       [](SecurityTest& t) {
         t.mountHome("253:4", "ext4", "/dev/mapper/v");
         t.device("sys/dev/block/253:4", "dm-4", "CRYPT-VERITY-1-v", "v",
                  {"sdc"});
         t.device("sys/class/block/sdc", "sdc");
       },
       "not encrypted (no dm-crypt layer, no fscrypt): the home folder's file "
       "system (ext4) is on v (device-mapper) on sdc"},
      {"overlay",
       [](SecurityTest& t) { t.mountHome("0:45", "overlay", "overlay"); },
       "not determined: the home folder's file system (overlay) comes from "
       "overlay, not from a disk device"},
      {"eCryptfs",
       [](SecurityTest& t) {
         t.mountHome("0:50", "ecryptfs", "/home/.ecryptfs/anna/.Private");
       },
       "encrypted: the home folder is an eCryptfs folder over "
       "/home/.ecryptfs/anna/.Private"},
      {"fscrypt on a plain partition",
       [](SecurityTest& t) {
         t.mountHome("8:2", "ext4", "/dev/sda2");
         t.device("sys/dev/block/8:2", "sda2");
         t.encryptedHome();
       },
       "encrypted with fscrypt (the home folder is encrypted by its file "
       "system itself; no dm-crypt layer): the home folder's file system "
       "(ext4) is on sda2"},
      {"fscrypt over LUKS",
       [](SecurityTest& t) {
         t.mountHome("253:0", "ext4", "/dev/mapper/luks-1");
         t.device("sys/dev/block/253:0", "dm-0", "CRYPT-LUKS2-1-luks-1",
                  "luks-1", {"sda3"});
         t.device("sys/class/block/sda3", "sda3");
         t.encryptedHome();
       },
       "encrypted with dm-crypt (LUKS2) and fscrypt: the home folder's file "
       "system (ext4) is on luks-1 (dm-crypt LUKS2) on sda3"},
      {"attribute known, not set",
       [](SecurityTest& t) {
         t.mountHome("8:2", "ext4", "/dev/sda2");
         t.device("sys/dev/block/8:2", "sda2");
         t.sources_.attributes = [](const std::string&) {
           return std::optional<StatxAttributes>(
               {0, STATX_ATTR_ENCRYPTED | STATX_ATTR_IMMUTABLE});
         };
       },
       "not encrypted (no dm-crypt layer, no fscrypt): the home folder's file "
       "system (ext4) is on sda2"},
      {"no mount table", [](SecurityTest&) {}, ""},
  };
  for (const auto& c : cases) {
    fresh();
    c.setup(*this);
    auto doc = status();
    if (*c.want)
      EXPECT_EQ(doc["disk_encryption"], json::Value(c.want)) << c.name;
    else
      EXPECT_EQ(doc.count("disk_encryption"), 0u) << c.name;
  }
}

TEST_F(SecurityTest, FirewallFromUfwFirewalldAndNftables) {
  const char* kNobody =
      "none of ufw, firewalld and nftables is installed; other firewall rules "
      "(iptables) need administrator rights to read";
  const char* kUfwOn =
      "ufw is enabled and starts with the system (ufw.service is enabled; "
      "reading its rules needs administrator rights)";
  const struct {
    const char* name;
    std::function<void(SecurityTest&)> setup;
    const char* firewallState;  // nullptr: no firewall-cmd
    const char* want;           // "" when the key is absent
  } cases[] = {
      {"ufw enabled, no systemd",
       [](SecurityTest& t) {
         t.write("etc/ufw/ufw.conf", "# comment\nENABLED=yes\nLOGLEVEL=low\n");
         t.write("usr/sbin/ufw", "");
       },
       nullptr,
       "ufw is enabled (reading its rules needs administrator rights)"},
      {"ufw enabled, its service too",
       [](SecurityTest& t) {
         t.write("etc/ufw/ufw.conf", "ENABLED=yes\n");
         t.write("usr/sbin/ufw", "");
         t.systemd({{"ufw.service", "enabled"}});
       },
       nullptr, kUfwOn},
      {"ufw enabled, its service masked",
       [](SecurityTest& t) {
         t.write("etc/ufw/ufw.conf", "ENABLED=yes\n");
         t.write("usr/sbin/ufw", "");
         t.systemd({{"ufw.service", "masked"}});
       },
       nullptr,
       "ufw is enabled in /etc/ufw/ufw.conf, but ufw.service is masked, so it "
       "does not start with the system (reading its rules needs administrator "
       "rights)"},
      {"ufw enabled, its service not",
       [](SecurityTest& t) {
         t.write("etc/ufw/ufw.conf", "ENABLED=yes\n");
         t.write("usr/sbin/ufw", "");
         t.systemd({{"ufw.service", ""}});
       },
       nullptr,
       "ufw is enabled in /etc/ufw/ufw.conf, but ufw.service is not enabled, "
       "so it does not start with the system (reading its rules needs "
       "administrator rights)"},
      {"ufw disabled",
       [](SecurityTest& t) {
         t.write("etc/ufw/ufw.conf", "ENABLED=no\n");
         t.write("usr/sbin/ufw", "");
       },
       nullptr, "ufw is installed but not enabled"},
      {"ufw removed, its settings kept (dpkg's rc)",
       [](SecurityTest& t) {
         t.write("etc/ufw/ufw.conf", "ENABLED=yes\n");
         t.write("var/lib/dpkg/status",
                 dpkgStanza("ufw", "deinstall ok config-files"));
         t.systemd({});
       },
       nullptr, kNobody},
      {"ufw by dpkg's word",
       [](SecurityTest& t) {
         t.write("etc/ufw/ufw.conf", "ENABLED=yes\n");
         t.write("var/lib/dpkg/status",
                 dpkgStanza("ufw", "install ok installed"));
         t.systemd({{"ufw.service", "enabled"}});
       },
       nullptr, kUfwOn},
      {"firewalld running", [](SecurityTest&) {}, "echo running",
       "firewalld is running"},
      {"firewalld stopped", [](SecurityTest&) {},
       "echo 'not running'; exit 252", "firewalld is not running"},
      {"ufw and firewalld",
       [](SecurityTest& t) {
         t.write("etc/ufw/ufw.conf", "ENABLED=\"no\"\n");
         t.write("usr/sbin/ufw", "");
       },
       "echo running",
       "ufw is installed but not enabled; firewalld is running"},
      {"neither", [](SecurityTest&) {}, nullptr, kNobody},
      {"firewalld hangs", [](SecurityTest&) {}, "exec sleep 30",
       "firewalld is installed, but firewall-cmd --state could not tell its "
       "state (it took longer than 300 ms)"},
      {"firewalld fails silently", [](SecurityTest&) {}, "exit 1",
       "firewalld is installed, but firewall-cmd --state could not tell its "
       "state (exit status 1)"},
      {"firewalld without a system bus", [](SecurityTest&) {},
       "echo 'Error: org.freedesktop.DBus.Error.FileNotFound' >&2\n"
       "echo more >&2; exit 1",
       "firewalld is installed, but firewall-cmd --state could not tell its "
       "state (Error: org.freedesktop.DBus.Error.FileNotFound)"},
      {"firewalld's error after a warning", [](SecurityTest&) {},
       "echo 'WARNING: something' >&2\n"
       "echo 'Error: INVALID_ZONE: x' >&2; exit 1",
       "firewalld is installed, but firewall-cmd --state could not tell its "
       "state (Error: INVALID_ZONE: x)"},
      // Without a system bus firewall-cmd may end in a Python traceback.
      {"firewalld's traceback", [](SecurityTest&) {},
       "cat >&2 <<'EOF'\nTraceback (most recent call last):\n"
       "  File \"/usr/bin/firewall-cmd\", line 2660, in <module>\n"
       "    fw = FirewallClient()\n"
       "dbus.exceptions.DBusException: org.freedesktop.DBus.Error."
       "FileNotFound: Failed to connect to socket "
       "/run/dbus/system_bus_socket: No such file or directory\n\nEOF\n"
       "exit 1",
       "firewalld is installed, but firewall-cmd --state could not tell its "
       "state (dbus.exceptions.DBusException: "
       "org.freedesktop.DBus.Error.FileNotFound: Failed to connect to socket "
       "/run/dbus/system_bus_socket: No such file or directory)"},
      {"nftables with rules loaded at start",
       [](SecurityTest& t) {
         t.write("var/lib/dpkg/status",
                 dpkgStanza("nftables", "install ok installed"));
         t.systemd({{"nftables.service", "enabled"}});
         t.write("etc/nftables.conf",
                 "table inet filter {\n chain input {\n"
                 "  type filter hook input priority 0; policy drop;\n"
                 "  ct state established,related accept\n"
                 "  tcp dport { 22, 80 } accept\n }\n}\n");
       },
       nullptr,
       "nftables is installed, nftables.service is enabled, and the ruleset "
       "/etc/nftables.conf loads at boot (rules added since, with nft or "
       "iptables, need administrator rights to read) holds 2 rules and 1 "
       "chain that drops by default (policy drop)"},
      {"nftables dropping all by default, with includes",
       [](SecurityTest& t) {
         t.write("var/lib/dpkg/status",
                 dpkgStanza("nftables", "install ok installed"));
         t.systemd({{"nftables.service", "enabled"}});
         t.write("etc/nftables.conf",
                 "table inet filter {\n"
                 " chain input { type filter hook input priority 0; policy "
                 "drop; }\n"
                 " chain forward { type filter hook forward priority 0; "
                 "policy drop; }\n"
                 " chain output { type filter hook output priority 0; "
                 "policy accept; }\n"
                 " include \"/etc/nftables.d/*.nft\"\n}\n");
       },
       nullptr,
       "nftables is installed, nftables.service is enabled, and the ruleset "
       "/etc/nftables.conf loads at boot (rules added since, with nft or "
       "iptables, need administrator rights to read) holds no rules and 2 "
       "chains that drop by default (policy drop), and includes other files"},
      {"Debian's nftables as installed",
       [](SecurityTest& t) {
         t.write("var/lib/dpkg/status",
                 dpkgStanza("nftables", "install ok installed"));
         t.systemd({{"nftables.service", ""}});
         t.write("etc/nftables.conf", kDebianNftablesConf);
       },
       nullptr,
       "nftables is installed, nftables.service is not enabled, and the "
       "ruleset /etc/nftables.conf loads at boot (rules added since, with "
       "nft or iptables, need administrator rights to read) holds no rules"},
      {"nftables masked, without its file",
       [](SecurityTest& t) {
         t.write("usr/sbin/nft", "");
         t.systemd({{"nftables.service", "masked"}});
       },
       nullptr,
       "nftables is installed, nftables.service is masked; "
       "/etc/nftables.conf can't be read"},
  };
  for (const auto& c : cases) {
    fresh();
    c.setup(*this);
    if (c.firewallState)
      sources_.firewallCmd = dir_.script(
          "firewall-cmd",
          std::string("[ \"$1\" = --state ] || exit 9\n") + c.firewallState);
    auto start = base::Clock::now();
    auto doc = status();
    EXPECT_LT(base::Clock::now() - start, 20s) << c.name;  // a hang ended
    if (*c.want)
      EXPECT_EQ(doc["firewall"], json::Value(c.want)) << c.name;
    else
      EXPECT_EQ(doc.count("firewall"), 0u) << c.name;
    EXPECT_EQ(doc.count("note"), 1u);
  }
}

// What the unit files and links under the system root say of a unit.
TEST_F(SecurityTest, UnitStateFromTheUnitFilesAndLinks) {
  const char* kUnit = "x.service";
  const char* kEtc = "etc/systemd/system/x.service";
  const char* kWants = "etc/systemd/system/multi-user.target.wants/x.service";
  // /dev/null written in more than 64 bytes.
  std::string longNull = "/dev/";
  for (int i = 0; i < 40; ++i) longNull += "./";
  longNull += "null";
  const struct {
    const char* name;
    std::function<void(SecurityTest&)> setup;
    UnitState want;
  } cases[] = {
      {"nothing", [](SecurityTest&) {}, UnitState::notFound},
      {"a .wants link left without the unit",
       [&](SecurityTest& t) {
         t.link(kWants, "/lib/systemd/system/x.service");
       },
       UnitState::notFound},
      {"packaged",
       [](SecurityTest& t) {
         t.write("lib/systemd/system/x.service", "[Unit]\n");
       },
       UnitState::disabled},
      {"packaged and enabled",
       [&](SecurityTest& t) {
         t.write("lib/systemd/system/x.service", "[Unit]\n");
         t.link(kWants, "/lib/systemd/system/x.service");
       },
       UnitState::enabled},
      {"masked", [&](SecurityTest& t) { t.link(kEtc, "/dev/null"); },
       UnitState::masked},
      {"masked, the path doubled",
       [&](SecurityTest& t) {
         t.write("lib/systemd/system/x.service", "[Unit]\n");
         t.link(kEtc, "//dev//null");
       },
       UnitState::masked},
      {"masked by a relative link",
       [&](SecurityTest& t) { t.link(kEtc, "../../../dev/null"); },
       UnitState::masked},
      {"masked by a relative link with more .. than folders",
       [&](SecurityTest& t) { t.link(kEtc, "../../../../../../dev/./null"); },
       UnitState::masked},
      {"masked in /run, by a long path",
       [&](SecurityTest& t) {
         t.link("run/systemd/system/x.service", longNull);
       },
       UnitState::masked},
      {"masked by a link to an empty file",
       [&](SecurityTest& t) {
         t.write("etc/empty", "");
         t.link(kEtc, "../../empty");
       },
       UnitState::masked},
      {"masked by an empty file, though enabled",
       [&](SecurityTest& t) {
         t.write(kEtc, "");
         t.link(kWants, "/etc/systemd/system/x.service");
       },
       UnitState::masked},
      {"a link in /etc to the packaged unit",
       [&](SecurityTest& t) {
         t.write("lib/systemd/system/x.service", "[Unit]\n");
         t.link(kEtc, "../../../lib/systemd/system/x.service");
       },
       UnitState::disabled},
      {"a link to a null that is not /dev/null",
       [&](SecurityTest& t) {
         t.write("etc/systemd/null", "[Unit]\n");
         t.link(kEtc, "../null");
         t.link(kWants, "../x.service");
       },
       UnitState::enabled},
  };
  for (const auto& c : cases) {
    fresh();
    c.setup(*this);
    EXPECT_EQ(unitState(sources_.root, kUnit), c.want) << c.name;
  }
}

TEST_F(SecurityTest, SecureBootFromTheEfiVariable) {
  const struct {
    const char* name;
    std::function<void(SecurityTest&)> setup;
    const char* want;  // "" when the key is absent
  } cases[] = {
      {"on",
       [](SecurityTest& t) {
         t.write(kSecureBoot, std::string("\x06\0\0\0\x01", 5));
       },
       "enabled"},
      {"off",
       [](SecurityTest& t) {
         t.write(kSecureBoot, std::string("\x06\0\0\0\0", 5));
       },
       "disabled"},
      {"old sysfs interface",
       [](SecurityTest& t) {
         t.write(
             "sys/firmware/efi/vars/"
             "SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c/data",
             std::string("\x01", 1));
       },
       "enabled"},
      {"variable absent",
       [](SecurityTest& t) {
         t.write(
             "sys/firmware/efi/efivars/"
             "BootOrder-8be4df61-93ca-11d2-aa0d-00e098032b8c",
             std::string("\x07\0\0\0\0\0", 6));
       },
       "not supported by this firmware (it has no SecureBoot variable)"},
      {"efivarfs not mounted",
       [](SecurityTest& t) {
         fs::create_directories(t.sources_.root + "/sys/firmware/efi/efivars");
       },
       ""},
      {"BIOS", [](SecurityTest&) {},
       "not an EFI system (started without EFI firmware)"},
  };
  for (const auto& c : cases) {
    fresh();
    c.setup(*this);
    auto doc = status();
    if (*c.want)
      EXPECT_EQ(doc["secure_boot"], json::Value(c.want)) << c.name;
    else
      EXPECT_EQ(doc.count("secure_boot"), 0u) << c.name;
  }
}

TEST_F(SecurityTest, MandatoryAccessControl) {
  const struct {
    const char* name;
    std::function<void(SecurityTest&)> setup;
    const char* want;
  } cases[] = {
      {"AppArmor with readable profiles",
       [](SecurityTest& t) {
         t.write("sys/kernel/security/lsm",
                 "lockdown,capability,landlock,yama,apparmor");
         t.write("sys/kernel/security/apparmor/profiles",
                 "/usr/bin/man (enforce)\nnvidia_modprobe (enforce)\n"
                 "/usr/sbin/cupsd (complain)\nunprivileged_userns (kill)\n");
       },
       "AppArmor is enabled: 2 profiles in enforce mode, 1 in complain mode, "
       "1 in other modes"},
      {"AppArmor, profiles need root",
       [](SecurityTest& t) {
         t.write("sys/kernel/security/lsm", "capability,apparmor");
       },
       "AppArmor is enabled (its profiles need administrator rights to "
       "read)"},
      {"AppArmor without securityfs",
       [](SecurityTest& t) {
         t.write("sys/module/apparmor/parameters/enabled", "Y\n");
       },
       "AppArmor is enabled (its profiles need administrator rights to "
       "read)"},
      {"AppArmor built in, not active",
       [](SecurityTest& t) {
         t.write("sys/kernel/security/lsm", "capability,yama");
         t.write("sys/module/apparmor/parameters/enabled", "Y\n");
       },
       "none: neither AppArmor nor SELinux is active (active security "
       "modules: capability,yama)"},
      {"SELinux enforcing",
       [](SecurityTest& t) {
         t.write("sys/kernel/security/lsm", "capability,selinux");
         t.write("sys/fs/selinux/enforce", "1");
       },
       "SELinux is enforcing"},
      {"SELinux permissive",
       [](SecurityTest& t) { t.write("sys/fs/selinux/enforce", "0"); },
       "SELinux is permissive"},
      {"nothing", [](SecurityTest&) {},
       "none: neither AppArmor nor SELinux is active"},
  };
  for (const auto& c : cases) {
    fresh();
    c.setup(*this);
    EXPECT_EQ(status()["mandatory_access_control"], json::Value(c.want))
        << c.name;
  }
}

TEST_F(SecurityTest, WholeDocumentOfADebianDesktop) {
  mountHome("8:2", "ext4", "/dev/sda2");
  device("sys/dev/block/8:2", "sda2");
  write("etc/ufw/ufw.conf", "ENABLED=yes\n");
  write("var/lib/dpkg/status", dpkgStanza("nftables", "install ok installed") +
                                   dpkgStanza("ufw", "install ok installed"));
  write("etc/nftables.conf", kDebianNftablesConf);
  systemd({{"ufw.service", "enabled"}, {"nftables.service", ""}});
  write(kSecureBoot, std::string("\x06\0\0\0\x01", 5));
  write("sys/kernel/security/lsm", "capability,apparmor");
  json::Map expected{
      {"computer", platform::hostname()},
      {"disk_encryption",
       "not encrypted (no dm-crypt layer, no fscrypt): the home folder's file "
       "system (ext4) is on sda2"},
      {"firewall",
       "ufw is enabled and starts with the system (ufw.service is enabled; "
       "reading its rules needs administrator rights); nftables is "
       "installed, nftables.service is not enabled, and the ruleset "
       "/etc/nftables.conf loads at boot (rules added since, with nft or "
       "iptables, need administrator rights to read) holds no rules"},
      {"secure_boot", "enabled"},
      {"mandatory_access_control",
       "AppArmor is enabled (its profiles need administrator rights to "
       "read)"},
      {"note",
       "this reads the system's own settings and runs no scan; Linux has no "
       "built-in malware scanner"},
  };
  EXPECT_EQ(json::Value(status()), json::Value(expected));
}

}  // namespace
}  // namespace os
