#include "platform/websocket/chain_trust.h"

#include <openssl/x509.h>

// The staple is asked for with the status_request extension. OpenSSL has that
// only with its OCSP support. Without it the request asks nothing, and no
// staple ever reaches the judge.
#if defined(OPENSSL_NO_OCSP)
#error "OpenSSL built with no-ocsp can't ask for a stapled OCSP response"
#endif

namespace platform {
namespace {

constexpr size_t kReasonLimit = 200;

int peerCheckIndex() {
  static const int index =
      SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// At most `limit` bytes of `text`, not ending inside a UTF-8 sequence.
std::string cut(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return text.substr(0, end) + "...";
}

std::vector<std::string> derChain(X509_STORE_CTX* store) {
  std::vector<std::string> chain;
  auto add = [&chain](X509* cert) {
    unsigned char* der = nullptr;
    int n = i2d_X509(cert, &der);
    if (n <= 0) return;
    chain.emplace_back(reinterpret_cast<char*>(der), static_cast<size_t>(n));
    OPENSSL_free(der);
  };
  // OpenSSL hands over the peer's chain whole, its own certificate first;
  // the leaf alone when the stack is missing.
  STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(store);
  if (sent != nullptr && sk_X509_num(sent) > 0) {
    for (int i = 0; i < sk_X509_num(sent); ++i) add(sk_X509_value(sent, i));
  } else if (X509* leaf = X509_STORE_CTX_get0_cert(store)) {
    add(leaf);
  }
  return chain;
}

// OpenSSL's hook in place of X509_verify_cert. It keeps the chain for the judge
// and accepts it for now; the connection sends nothing until the verdict. 1
// goes on with the handshake, 0 fails it. It runs inside OpenSSL's C code, so
// nothing may escape it.
int recordChain(X509_STORE_CTX* store, void*) {
  try {
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(
        store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* check =
        ssl == nullptr
            ? nullptr
            : static_cast<PeerCheck*>(SSL_get_ex_data(ssl, peerCheckIndex()));
    // A connection that named no host is never trusted. A second chain would
    // come after the verdict (a renegotiation, which the context refuses
    // anyway).
    if (check == nullptr || check->chainSeen) {
      X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
      return 0;
    }
    check->chainSeen = true;
    check->chain = derChain(store);
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
  } catch (...) {
    X509_STORE_CTX_set_error(store, X509_V_ERR_OUT_OF_MEM);
    return 0;
  }
}

// The SCT extension (RFC 6962, 3.3) is asked for with an empty body in the
// ClientHello. It is answered in the ServerHello (TLS 1.2) or beside the
// server's own certificate (TLS 1.3). OpenSSL's own CT support would judge the
// timestamps itself, but the system's judge is to. Without that support (no-ct)
// OpenSSL knows nothing of extension 18 and takes it as any custom one. With
// it, a custom extension may still stand in for its own while its CT check is
// off.
constexpr unsigned kTimestampExtension = 18;
constexpr unsigned kTimestampContexts = SSL_EXT_CLIENT_HELLO |
                                        SSL_EXT_TLS1_2_SERVER_HELLO |
                                        SSL_EXT_TLS1_3_CERTIFICATE;

int askForTimestamps(SSL*, unsigned, unsigned context,
                     const unsigned char** out, size_t* outlen, X509*, size_t,
                     int*, void*) {
  if ((context & SSL_EXT_CLIENT_HELLO) == 0) return 0;
  *out = nullptr;
  *outlen = 0;
  return 1;
}

int keepTimestamps(SSL* ssl, unsigned, unsigned context,
                   const unsigned char* in, size_t inlen, X509*,
                   size_t chainIndex, int* alert, void*) {
  // Only the server's own certificate's timestamps count.
  if ((context & SSL_EXT_TLS1_3_CERTIFICATE) != 0 && chainIndex != 0) return 1;
  auto* check = static_cast<PeerCheck*>(SSL_get_ex_data(ssl, peerCheckIndex()));
  if (check == nullptr) return 1;
  try {
    check->timestampList.assign(reinterpret_cast<const char*>(in), inlen);
    return 1;
  } catch (...) {
    *alert = SSL_AD_INTERNAL_ERROR;
    return 0;
  }
}

size_t bigEndian16(const std::string& s, size_t at) {
  return static_cast<size_t>(static_cast<unsigned char>(s[at])) << 8 |
         static_cast<unsigned char>(s[at + 1]);
}

}  // namespace

base::Status useChainTrust(SSL_CTX* ctx) {
  SSL_CTX_set_cert_verify_callback(ctx, recordChain, nullptr);
  SSL_CTX_set_tlsext_status_type(ctx, TLSEXT_STATUSTYPE_ocsp);
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
  // Refused when the context has the extension already, or OpenSSL's own
  // CT check is on.
  if (SSL_CTX_add_custom_ext(ctx, kTimestampExtension, kTimestampContexts,
                             askForTimestamps, nullptr, nullptr, keepTimestamps,
                             nullptr) != 1) {
    return base::Error::io(
        "signed certificate timestamps can't be asked for: OpenSSL refused "
        "their extension");
  }
  return {};
}

void setPeerCheck(SSL* ssl, PeerCheck* check) {
  SSL_set_ex_data(ssl, peerCheckIndex(), check);
  SSL_set_tlsext_status_type(ssl, TLSEXT_STATUSTYPE_ocsp);
}

PeerEvidence peerEvidence(SSL* ssl, const PeerCheck& check) {
  PeerEvidence evidence;
  evidence.host = check.host;
  evidence.chain = check.chain;
  const unsigned char* staple = nullptr;
  long size = SSL_get_tlsext_status_ocsp_resp(ssl, &staple);
  if (staple != nullptr && size > 0) {
    evidence.ocspResponse.assign(reinterpret_cast<const char*>(staple),
                                 static_cast<size_t>(size));
  }
  evidence.signedTimestamps = splitTimestampList(check.timestampList);
  return evidence;
}

std::vector<std::string> splitTimestampList(const std::string& list) {
  // opaque SerializedSCT<1..2^16-1>; SerializedSCT sct_list<1..2^16-1>
  if (list.size() < 2 || bigEndian16(list, 0) != list.size() - 2 ||
      list.size() == 2) {
    return {};
  }
  std::vector<std::string> timestamps;
  for (size_t at = 2; at < list.size();) {
    if (list.size() - at < 2) return {};
    size_t size = bigEndian16(list, at);
    at += 2;
    if (size == 0 || list.size() - at < size) return {};
    timestamps.push_back(list.substr(at, size));
    at += size;
  }
  return timestamps;
}

std::string verifyFailureText(const ChainVerdict& verdict) {
  std::string reason = cut(verdict.reason, kReasonLimit);
  switch (verdict.problem) {
    case ChainVerdict::Problem::none: return "";
    case ChainVerdict::Problem::hostMismatch:
      return reason.empty() ? "hostname mismatch"
                            : "hostname mismatch (" + reason + ")";
    case ChainVerdict::Problem::noTrustedRoot:
      return (reason.empty() ? "certificate not trusted" : reason) +
             " (no trusted root certificate vouches for the relay's "
             "certificate)";
    case ChainVerdict::Problem::other: break;
  }
  return reason.empty() ? "certificate not trusted" : reason;
}

}  // namespace platform
