#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "client/cmd/script_dir.h"
#include "client/os_linux/status_linux.h"
#include "platform/host/host_name.h"

namespace osprobe {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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
  void mountHome(const std::string& device, const std::string& type,
                 const std::string& source) {
    write("proc/self/mountinfo",
          "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
          "40 22 " +
              device + " / /home rw,relatime shared:2 - " + type + " " +
              source + " rw\n");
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
       "not encrypted (no dm-crypt layer): the home folder's file system "
       "(ext4) is on sda2"},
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
       "not encrypted (no dm-crypt layer): the home folder's file system "
       "(ext4) is on v (device-mapper) on sdc"},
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

TEST_F(SecurityTest, FirewallFromUfwAndFirewalld) {
  const struct {
    const char* name;
    const char* ufwConf;        // nullptr: no ufw
    const char* firewallState;  // nullptr: no firewall-cmd
    const char* want;           // "" when the key is absent
  } cases[] = {
      {"ufw enabled", "# comment\nENABLED=yes\nLOGLEVEL=low\n", nullptr,
       "ufw is enabled (it starts with the system; reading its rules needs "
       "administrator rights)"},
      {"ufw disabled", "ENABLED=no\n", nullptr,
       "ufw is installed but not enabled"},
      {"firewalld running", nullptr, "echo running", "firewalld is running"},
      {"firewalld stopped", nullptr, "echo 'not running'; exit 252",
       "firewalld is not running"},
      {"both", "ENABLED=\"no\"\n", "echo running",
       "ufw is installed but not enabled; firewalld is running"},
      {"neither", nullptr, nullptr,
       "neither ufw nor firewalld is installed; other firewall rules "
       "(nftables, iptables) need administrator rights to read"},
      {"firewalld hangs", nullptr, "exec sleep 30", ""},
      {"firewalld fails silently", nullptr, "exit 1", ""},
  };
  for (const auto& c : cases) {
    fresh();
    if (c.ufwConf) {
      write("etc/ufw/ufw.conf", c.ufwConf);
      write("usr/sbin/ufw", "");
    }
    if (c.firewallState)
      sources_.firewallCmd = dir_.script(
          "firewall-cmd",
          std::string("[ \"$1\" = --state ] || exit 9\n") + c.firewallState);
    auto start = base::Clock::now();
    auto doc = status();
    EXPECT_LT(base::Clock::now() - start, 5s) << c.name;
    if (*c.want)
      EXPECT_EQ(doc["firewall"], json::Value(c.want)) << c.name;
    else
      EXPECT_EQ(doc.count("firewall"), 0u) << c.name;
    EXPECT_EQ(doc.count("note"), 1u);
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
  write(kSecureBoot, std::string("\x06\0\0\0\x01", 5));
  write("sys/kernel/security/lsm", "capability,apparmor");
  json::Map expected{
      {"computer", platform::hostname()},
      {"disk_encryption",
       "not encrypted (no dm-crypt layer): the home folder's file system "
       "(ext4) is on sda2"},
      {"firewall",
       "ufw is enabled (it starts with the system; reading its rules needs "
       "administrator rights)"},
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

TEST(FindMount, TheLongestCoveringMountPointWins) {
  const char* info =
      "22 1 254:0 / / rw - ext4 /dev/vda rw\n"
      "30 22 8:2 / /home rw shared:1 - ext4 /dev/sda2 rw\n"
      "31 30 8:3 / /home/an rw - ext4 /dev/sda3 rw\n"
      "32 30 8:4 / /home/anna\\040b rw - xfs /dev/sda4 rw\n"
      "33 22 8:5 / /home rw - btrfs /dev/sda5 rw\n"
      "short line\n";
  const struct {
    const char* path;
    MountEntry want;
  } cases[] = {
      {"/home/anna", {"8:5", "/home", "btrfs", "/dev/sda5"}},
      {"/home/anna b/x", {"8:4", "/home/anna b", "xfs", "/dev/sda4"}},
      {"/home/an", {"8:3", "/home/an", "ext4", "/dev/sda3"}},
      {"/homely", {"254:0", "/", "ext4", "/dev/vda"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(findMount(info, c.path), c.want) << c.path;
  EXPECT_EQ(findMount("", "/home"), std::nullopt);
}

TEST(ReadSmallFile, ReadsRegularFilesOnlyAndWithinTheLimit) {
  cmd::ScriptDir dir;
  ASSERT_TRUE(dir.ok());
  std::ofstream(dir.path("f")) << "12345";
  EXPECT_EQ(readSmallFile(dir.path("f")), "12345");
  EXPECT_EQ(readSmallFile(dir.path("f"), 5), "12345");
  EXPECT_EQ(readSmallFile(dir.path("f"), 4), std::nullopt);
  EXPECT_EQ(readSmallFile(dir.path("missing")), std::nullopt);
  ASSERT_EQ(::mkfifo(dir.path("fifo").c_str(), 0600), 0);
  EXPECT_EQ(readSmallFile(dir.path("fifo")), std::nullopt);
  EXPECT_EQ(readSmallFile("/proc/self/mountinfo").has_value(), true);
}

}  // namespace
}  // namespace osprobe
