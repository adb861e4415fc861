#pragma once
// Whether the certificate chain a TLS server presents is trusted for the host
// the client asked for, and if not, why. The decision belongs to the
// operating system: on macOS the Security framework judges the chain, as the
// Mac's own programs do (the roots Apple ships with their limits, and the
// trust settings of the system and login keychains); on Linux OpenSSL's
// default store does (`SSL_CERT_FILE` and `SSL_CERT_DIR` when set).
//
// The WebSocket client asks through OpenSSL's verification hook
// (`useChainTrust`), so the rest of the TLS code is the same on both systems.
// A `ChainTrust` is safe from several threads.

#include <openssl/ssl.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct ChainVerdict {
  enum class Problem {
    none,           // trusted for the host
    noTrustedRoot,  // no trusted root vouches for the chain
    hostMismatch,   // the certificate is for another host
    other,          // expired, revoked, malformed, ...
  };
  Problem problem = Problem::none;
  // The system's own words for the problem; may be empty.
  std::string reason;

  bool trusted() const { return problem == Problem::none; }
};

class ChainTrust {
 public:
  virtual ~ChainTrust() = default;
  // `chain` holds DER certificates as the server sent them: its own first,
  // then those meant to link it to a root. `host` is a name or an IP address
  // literal (without brackets).
  virtual ChainVerdict evaluate(const std::vector<std::string>& chain,
                                const std::string& host) = 0;
};

// The system's judge (chain_trust_darwin.cc, chain_trust_linux.cc). On Linux
// the store is read when it is made.
std::unique_ptr<ChainTrust> newSystemChainTrust();

// What one connection's hook was asked and what it found.
struct PeerCheck {
  std::string host;
  std::optional<ChainVerdict> verdict;  // set once the chain was judged
};

// Makes `trust` decide on every server chain of the connections made from
// `ctx`, in place of OpenSSL's own verification; `trust` must outlive them.
// Each connection names its host with `setPeerCheck` before the handshake.
void useChainTrust(SSL_CTX* ctx, ChainTrust* trust);
void setPeerCheck(SSL* ssl, PeerCheck* check);

// The text after "certificate verify failed: " for a chain found wanting:
// "hostname mismatch", or the reason, with what it means for the relay. The
// system's reason is cut to 200 bytes.
std::string verifyFailureText(const ChainVerdict& verdict);

}  // namespace platform
