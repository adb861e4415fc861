#include "platform/websocket/chain_trust.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

using Problem = ChainVerdict::Problem;

TEST(VerifyFailureText, SaysWhatTheVerdictMeansWithTheSystemsReason) {
  const std::string longReason = std::string(198, 'x') + "“relay”";
  const struct {
    ChainVerdict verdict;
    std::string text;
  } cases[] = {
      {{Problem::hostMismatch, ""}, "hostname mismatch"},
      {{Problem::hostMismatch, "“relay” certificate name does not match input"},
       "hostname mismatch (“relay” certificate name does not match input)"},
      {{Problem::noTrustedRoot, "unable to get local issuer certificate"},
       "unable to get local issuer certificate (no trusted root certificate "
       "vouches for the relay's certificate)"},
      {{Problem::noTrustedRoot, ""},
       "certificate not trusted (no trusted root certificate vouches for the "
       "relay's certificate)"},
      {{Problem::other, "certificate has expired"}, "certificate has expired"},
      {{Problem::other, ""}, "certificate not trusted"},
      // Cut at 200 bytes, never inside a character: “ is three bytes.
      {{Problem::other, longReason}, std::string(198, 'x') + "..."},
      {{Problem::other, std::string(200, 'y')}, std::string(200, 'y')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verifyFailureText(c.verdict), c.text) << c.verdict.reason;
  }
}

}  // namespace
}  // namespace platform
