#include "platform/websocket/chain_trust.h"

#include <openssl/x509.h>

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

int errorFor(ChainVerdict::Problem problem) {
  switch (problem) {
    case ChainVerdict::Problem::none: return X509_V_OK;
    case ChainVerdict::Problem::noTrustedRoot: return X509_V_ERR_CERT_UNTRUSTED;
    case ChainVerdict::Problem::hostMismatch:
      return X509_V_ERR_HOSTNAME_MISMATCH;
    case ChainVerdict::Problem::other: break;
  }
  return X509_V_ERR_APPLICATION_VERIFICATION;
}

// OpenSSL's hook in place of X509_verify_cert: 1 accepts the chain, 0 fails
// the handshake with the error set on `store`. It runs inside OpenSSL's C
// code, so nothing may escape it.
int verifyChain(X509_STORE_CTX* store, void* arg) {
  try {
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(
        store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* check =
        ssl == nullptr
            ? nullptr
            : static_cast<PeerCheck*>(SSL_get_ex_data(ssl, peerCheckIndex()));
    if (check == nullptr) {
      // A connection that named no host is never trusted.
      X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
      return 0;
    }
    ChainVerdict verdict =
        static_cast<ChainTrust*>(arg)->evaluate(derChain(store), check->host);
    X509_STORE_CTX_set_error(store, errorFor(verdict.problem));
    bool trusted = verdict.trusted();
    check->verdict = std::move(verdict);
    return trusted ? 1 : 0;
  } catch (...) {
    X509_STORE_CTX_set_error(store, X509_V_ERR_OUT_OF_MEM);
    return 0;
  }
}

}  // namespace

void useChainTrust(SSL_CTX* ctx, ChainTrust* trust) {
  SSL_CTX_set_cert_verify_callback(ctx, verifyChain, trust);
}

void setPeerCheck(SSL* ssl, PeerCheck* check) {
  SSL_set_ex_data(ssl, peerCheckIndex(), check);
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
