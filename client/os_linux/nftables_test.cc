#include "client/os_linux/nftables.h"

#include <gtest/gtest.h>

#include "client/os_linux/testing/debian_nftables.h"

namespace os {
namespace {

using testing::kDebianNftablesConf;

TEST(NftablesRules, CountsWhatLoadsBeyondAnEmptyRuleset) {
  const struct {
    const char* text;
    NftablesConfig want;
  } cases[] = {
      {kDebianNftablesConf, {0, false}},
      {"table inet filter {\n chain input {\n"
       "  type filter hook input priority 0; policy accept;\n }\n}\n",
       {0, false}},
      {"table inet f {\n chain input { type filter hook input priority 0;"
       " policy drop; }\n}\n",
       {0, false, 1}},
      // A policy is a chain's default, apart from its rules.
      {"table inet f {\n chain a { type filter hook input priority 0;"
       " policy drop; tcp dport 22 accept }\n chain b { policy accept; }\n"
       " chain c {\n  policy drop\n }\n}\nadd chain inet f d { type filter "
       "hook forward priority 0; policy drop; }\n",
       {1, false, 3}},
      // An anonymous set, a verdict map over lines, comments, a named set.
      {"table inet f {\n"
       " set blocked { type ipv4_addr; elements = { 10.0.0.1, 10.0.0.2 } }\n"
       " chain input {\n"
       "  type filter hook input priority filter # the hook\n"
       "  iif lo accept  # loopback; } not a brace\n"
       "  ip saddr @blocked drop\n"
       "  tcp dport vmap {\n   22 : accept,\n   80 : drop\n  }\n"
       "  udp dport { 53, 123 } counter accept; icmp type echo-request "
       "accept\n"
       " }\n}\n",
       {5, false}},
      {"flush ruleset\ninclude \"/etc/nftables.d/*.nft\"\n", {0, true}},
      {"add table inet f\nadd chain inet f input { type filter hook input "
       "priority 0; }\nadd rule inet f input tcp dport { 22 } accept\n",
       {1, false}},
      {"", {0, false}},
      {"}}} {{{ chain", {0, false}},
      // Quoted text is part of its statement, whatever it holds.
      {"table inet f {\n chain input {\n  type filter hook input priority 0;\n"
       "  tcp dport 22 accept comment \"ssh; admins\"\n }\n}\n",
       {1, false}},
      {"table inet f {\n chain input {\n"
       "  tcp dport 80 accept comment \"web { # not a brace\"\n"
       "  udp dport 53 accept\n }\n}\n",
       {2, false}},
      {"table inet f {\n chain input {\n  iifname \"unclosed accept\n"
       "  udp dport 53 accept\n }\n}\n",
       {2, false}},
      // An include inside a table or chain is an include, not a rule.
      {"table inet f {\n include \"/etc/nftables.d/sets.nft\"\n"
       " chain input {\n  type filter hook input priority 0;\n"
       "  include \"/etc/nftables.d/input/*.nft\"\n }\n}\n",
       {0, true}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(nftablesRules(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace os
