#pragma once
// Test data: Debian's own /etc/nftables.conf, as the package installs it.
// It loads no rules: an empty table with three chains.

namespace os::testing {

inline constexpr char kDebianNftablesConf[] =
    "#!/usr/sbin/nft -f\n\nflush ruleset\n\ntable inet filter {\n"
    "\tchain input {\n\t\ttype filter hook input priority filter;\n\t}\n"
    "\tchain forward {\n\t\ttype filter hook forward priority filter;\n\t}\n"
    "\tchain output {\n\t\ttype filter hook output priority filter;\n\t}\n"
    "}\n";

}  // namespace os::testing
