#pragma once
// The fixed tables of the home path policy (policy.h). They hold the places
// that are protected, the names and extensions that protect a path, and the
// main folders of the home folder. The policy compares each entry after `norm`,
// so its letter case doesn't matter. Constants, safe from several threads.

#include <array>
#include <span>
#include <string_view>

namespace paths {

// Home-relative paths protected with everything under them. Each entry here and
// in the tables below also protects the same run of names at any depth, with
// everything under it. `topOnlyPrefixes` are the exception. A copied home
// folder, a backup or the Trash holds the same keys: backup/.ssh,
// old-home/.mozilla/firefox, .local/share/Trash/files/.aws.
inline constexpr std::array<std::string_view, 25> deniedPrefixes = {
    ".ssh",
    ".gnupg",
    ".aws",
    ".azure",
    ".kube",
    ".docker",
    ".hermes",
    ".config/sops",
    ".config/gh",
    ".config/gcloud",
    ".netrc",
    ".git-credentials",
    ".password-store",
    ".local/share/keyrings",
    "Library",
    "AppData/Roaming/Telegram Desktop",
    "AppData/Roaming/Microsoft/Protect",
    "AppData/Roaming/Microsoft/Credentials",
    "AppData/Local/Microsoft/Credentials",
    "AppData/Local/Google/Chrome/User Data",
    "AppData/Roaming/Mozilla",
    "AppData/Local/Microsoft/Edge/User Data",
    "AppData/Local/Yandex/YandexBrowser/User Data",
    "AppData/Roaming/Opera Software",
    "AppData/Local/BraveSoftware",
};

// Entries protected only where the tables put them: the macOS Library
// folder. A folder named so elsewhere (many software projects have one) is
// not the system's.
inline constexpr std::array<std::string_view, 1> topOnlyPrefixes = {
    "Library",
};

// The places of the same kinds as Linux desktops and command-line tools lay
// them out in the home folder, one table per kind. They are protected with
// everything under them, as the entries of `deniedPrefixes` are. They apply on
// every build, as that table's Windows entries apply on macOS. The tools'
// credential files sit in the same places on macOS. Any home folder may hold
// such a layout: a copied Linux home, a synced dotfile folder. A snap keeps an
// application's data in "snap/<name>", a flatpak in ".var/app/<id>". Both are
// protected whole.

// Browser profiles: every channel's folder, and the snap and flatpak homes.
inline constexpr auto linuxBrowserPrefixes = std::to_array<std::string_view>({
    ".mozilla",
    ".librewolf",
    ".waterfox",
    ".floorp",
    ".zen",
    ".local/share/torbrowser",
    ".local/share/epiphany",
    ".local/share/qutebrowser",
    ".config/chromium-browser",
    ".config/mozilla",
    ".config/google-chrome",
    ".config/google-chrome-beta",
    ".config/google-chrome-unstable",
    ".config/chromium",
    ".config/BraveSoftware",
    ".config/microsoft-edge",
    ".config/microsoft-edge-beta",
    ".config/microsoft-edge-dev",
    ".config/vivaldi",
    ".config/vivaldi-snapshot",
    ".config/opera",
    ".config/opera-beta",
    ".config/opera-developer",
    ".config/yandex-browser",
    ".config/yandex-browser-beta",
    ".config/google-chrome-for-testing",
    ".config/thorium",
    ".config/falkon",
    ".config/epiphany",
    "snap/firefox",
    "snap/chromium",
    "snap/brave",
    "snap/opera",
    "snap/vivaldi",
    ".var/app/org.mozilla.firefox",
    ".var/app/com.google.Chrome",
    ".var/app/com.google.ChromeDev",
    ".var/app/org.chromium.Chromium",
    ".var/app/io.github.ungoogled_software.ungoogled_chromium",
    ".var/app/com.brave.Browser",
    ".var/app/com.microsoft.Edge",
    ".var/app/com.vivaldi.Vivaldi",
    ".var/app/com.opera.Opera",
    ".var/app/io.gitlab.librewolf-community",
    ".var/app/one.ablaze.floorp",
    ".var/app/app.zen_browser.zen",
    ".var/app/org.gnome.Epiphany",
    ".var/app/org.kde.falkon",
    ".var/app/org.qutebrowser.qutebrowser",
    ".var/app/org.torproject.torbrowser-launcher",
    ".var/app/com.github.micahflee.torbrowser-launcher",
});

// Mail clients, which keep the accounts' stored passwords with the mail.
inline constexpr auto linuxMailPrefixes = std::to_array<std::string_view>({
    ".thunderbird",
    ".icedove",
    ".mozilla-thunderbird",
    "snap/thunderbird",
    ".var/app/org.mozilla.Thunderbird",
    ".local/share/evolution",
    ".config/evolution",
    ".var/app/org.gnome.Evolution",
    ".claws-mail",
    ".var/app/org.claws_mail.Claws-Mail",
    ".config/Mailspring",
    ".var/app/com.getmailspring.Mailspring",
    ".local/share/geary",
    ".var/app/org.gnome.Geary",
});

// Messengers.
inline constexpr auto linuxMessengerPrefixes = std::to_array<std::string_view>({
    ".config/Signal",
    ".config/Signal Beta",
    ".local/share/TelegramDesktop",
    ".TelegramDesktop",
    ".config/discord",
    ".config/discordcanary",
    ".config/discordptb",
    ".config/Slack",
    ".config/Element",
    ".config/Riot",
    ".config/whatsapp-for-linux",
    ".local/share/whatsapp-for-linux",
    ".config/wasistlos",
    ".local/share/wasistlos",
    "snap/signal-desktop",
    "snap/telegram-desktop",
    "snap/discord",
    "snap/slack",
    "snap/element-desktop",
    "snap/whatsapp-for-linux",
    ".var/app/org.signal.Signal",
    ".var/app/org.telegram.desktop",
    ".var/app/com.discordapp.Discord",
    ".var/app/com.discordapp.DiscordCanary",
    ".var/app/com.slack.Slack",
    ".var/app/im.riot.Riot",
    ".var/app/com.github.eneshecan.WhatsAppForLinux",
    ".var/app/io.github.mimbrero.WhatsAppDesktop",
    ".var/app/com.rtosta.zapzap",
    ".purple",
    ".config/Wire",
    ".config/Session",
    ".config/skypeforlinux",
    ".config/teams-for-linux",
    ".ViberPC",
    "snap/skype",
    "snap/teams-for-linux",
    "snap/wire",
    ".var/app/im.pidgin.Pidgin",
    ".var/app/com.wire.WireDesktop",
    ".var/app/network.loki.Session",
    ".var/app/com.skype.Client",
    ".var/app/com.github.IsmaelMartinez.teams_for_linux",
    ".var/app/com.viber.Viber",
    ".config/Mattermost",
    "snap/mattermost-desktop",
    ".var/app/com.mattermost.Desktop",
    ".local/share/jami",
    ".config/jami",
    "snap/jami",
    ".var/app/net.jami.Jami",
    ".config/tox",
    ".var/app/io.github.qtox.qTox",
    ".local/share/KotatogramDesktop",
    ".var/app/io.github.kotatogram",
    ".config/Ferdium",
    "snap/ferdium",
    ".var/app/org.ferdium.Ferdium",
    ".config/Rambox",
    "snap/rambox",
    ".config/Beeper",
    ".config/BeeperTexts",
    ".config/vesktop",
    "snap/vesktop",
    ".var/app/dev.vencord.Vesktop",
    ".zoom",
    ".config/zoomus.conf",
    "snap/zoom-client",
    ".var/app/us.zoom.Zoom",
});

// Key, password and certificate stores, and crypto wallets.
inline constexpr auto linuxKeyStorePrefixes = std::to_array<std::string_view>({
    ".pki",
    ".config/keepassxc",
    ".cache/keepassxc",
    ".local/share/kwalletd",
    ".kde/share/apps/kwallet",
    ".kde4/share/apps/kwallet",
    ".gnome2/keyrings",
    ".config/Bitwarden",
    ".config/Bitwarden CLI",
    ".config/1Password",
    ".config/op",
    ".bitcoin",
    ".electrum",
    ".ethereum",
    ".bitmonero",
    ".config/Exodus",
    "snap/keepassxc",
    "snap/bitwarden",
    ".var/app/org.keepassxc.KeePassXC",
    ".var/app/com.bitwarden.desktop",
    ".local/share/Enpass",
    ".config/Proton Pass",
    ".var/app/me.proton.Pass",
    ".config/Ledger Live",
});

// Credential files of command-line tools.
inline constexpr auto linuxCredentialPrefixes =
    std::to_array<std::string_view>({
        ".pgpass",
        ".my.cnf",
        ".mylogin.cnf",
        ".npmrc",
        ".pypirc",
        ".cargo/credentials",
        ".cargo/credentials.toml",
        ".gem/credentials",
        ".m2/settings.xml",
        ".m2/settings-security.xml",
        ".gradle/gradle.properties",
        ".config/git/credentials",
        ".config/hub",
        ".config/glab-cli",
        ".config/containers/auth.json",
        ".config/composer/auth.json",
        ".config/rclone",
        ".config/doctl",
        ".config/filezilla",
        ".terraform.d/credentials.tfrc.json",
        ".vault-token",
        ".s3cfg",
        ".boto",
        ".oci",
        ".subversion/auth",
        ".Xauthority",
    });

// Every table of places of the Linux kinds above.
inline constexpr auto linuxPrefixTables =
    std::to_array<std::span<const std::string_view>>({
        linuxBrowserPrefixes,
        linuxMailPrefixes,
        linuxMessengerPrefixes,
        linuxKeyStorePrefixes,
        linuxCredentialPrefixes,
    });

// The key types of SSH private keys. A segment that is "id_" and one of
// them protects the path as `deniedNames` do. It may stand alone or have a
// suffix that does not begin with a letter (id_rsa.bak, id_ed25519_sk,
// id_ecdsa-old, id_rsa2). It does not when it ends in ".pub": that is the
// public half.
inline constexpr auto sshKeyTypes = std::to_array<std::string_view>({
    "rsa",
    "dsa",
    "ecdsa",
    "ed25519",
    "ecdsa_sk",
    "ed25519_sk",
    "xmss",
});

// Names that protect a path when any of its segments is one of them.
inline constexpr std::array<std::string_view, 7> deniedNames = {
    "tdata",      "id_rsa",      "id_ed25519",
    ".env",       "keychain-db", "login.keychain-db",
    "wallet.dat",
};

// Extensions (dot included) that protect a path's last segment.
inline constexpr std::array<std::string_view, 6> deniedExts = {
    ".pem", ".key", ".kdbx", ".p12", ".pfx", ".keychain",
};

// The main folders of the home folder, which can never be moved.
inline constexpr std::array<std::string_view, 10> protectedTop = {
    "Desktop", "Documents", "Downloads", "Pictures", "Movies",
    "Music",   "Videos",    "OneDrive",  "AppData",  "Applications",
};

}  // namespace paths
