#pragma once
// Whether the certificate chain a TLS server presents is trusted for the host
// the client asked for, and if not, why. The decision belongs to the
// operating system. On macOS the Security framework judges the chain, as the
// Mac's own programs do. It uses the roots Apple ships with their limits, and
// the trust settings of the system and login keychains. On Linux OpenSSL's
// default store judges it (`SSL_CERT_FILE` and `SSL_CERT_DIR` when set).
//
// The WebSocket client gathers what the server showed of itself during the
// TLS handshake (`useChainTrust`, `setPeerCheck`, `peerEvidence`). It has
// that judged once the handshake is over, before anything of its own is
// sent. The judge runs on a thread of its own (detached_judge.h). The
// Security framework may fetch a missing intermediate or an OCSP answer over
// the network, and the dial's deadline must still end that wait. A
// `ChainTrust` is safe from several threads.

#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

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

// What a server presented in one TLS handshake.
struct PeerEvidence {
  // A name or an IP address literal (without brackets): what the client
  // asked for.
  std::string host;
  // DER certificates as the server sent them: its own first, then those
  // meant to link it to a root.
  std::vector<std::string> chain;
  // The DER OCSP response the server stapled; empty when it stapled none.
  std::string ocspResponse;
  // The signed certificate timestamps of the TLS extension, one serialized
  // SCT each (RFC 6962, 3.3), without their length prefixes.
  std::vector<std::string> signedTimestamps;
};

class ChainTrust {
 public:
  virtual ~ChainTrust() = default;
  // May block (on macOS, for the network); never throws.
  virtual ChainVerdict evaluate(const PeerEvidence& peer) = 0;
};

// The system's judge (chain_trust_darwin.cc, chain_trust_linux.cc). On Linux
// the store is read for each check, and let go after it.
std::unique_ptr<ChainTrust> newSystemChainTrust();

// Starts OpenSSL as this system wants it; call before the first TLS context is
// made. On macOS no OpenSSL configuration file is read (neither
// /etc/ssl/openssl.cnf nor OPENSSL_CONF's). There the system judges the chain,
// and a setting from outside must not change the relay link. On Linux the
// distribution's file is read: system-wide crypto policy lives there. Fails
// when OpenSSL can't start.
base::Status startSystemTls();

// --- Gathering the evidence during the handshake.

// One connection's record, filled by the hooks of `useChainTrust` on the
// thread that runs the handshake.
struct PeerCheck {
  std::string host;
  std::vector<std::string> chain;
  std::string timestampList;  // the SCT extension's body as it came
  bool chainSeen = false;
};

// Makes the connections made from `ctx` ask for a stapled OCSP response and for
// signed certificate timestamps. They refuse renegotiation. They record the
// server's chain instead of judging it. The chain is judged after the handshake
// (`peerEvidence`, detached_judge.h). So a connection must send nothing before
// a trusted verdict. Each connection names its record with `setPeerCheck`
// before the handshake. A connection without one, or a second chain on one
// connection, fails the handshake. Fails when OpenSSL won't ask for the
// timestamps; connections from `ctx` must then not be made.
base::Status useChainTrust(SSL_CTX* ctx);
void setPeerCheck(SSL* ssl, PeerCheck* check);

// After the handshake: what the server showed.
PeerEvidence peerEvidence(SSL* ssl, const PeerCheck& check);

// The timestamps of an SCT extension's body (a SignedCertificateTimestampList);
// none when the list is malformed.
std::vector<std::string> splitTimestampList(const std::string& list);

// The text after "certificate verify failed: " for a chain found wanting:
// "hostname mismatch", or the reason, with what it means for the relay. The
// system's reason is cut to 200 bytes.
std::string verifyFailureText(const ChainVerdict& verdict);

}  // namespace platform
