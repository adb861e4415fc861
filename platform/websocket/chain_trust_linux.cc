// On Linux OpenSSL's default store is the system's: Debian's ca-certificates.
// SSL_CERT_FILE and SSL_CERT_DIR may name another file and folder.
//
// The store is read for each check and let go after it. Held for the life of
// the dialer it costs about a megabyte of heap. Checks are rare: one per dial
// of the link, which gives the freed memory back when it ends.

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "platform/websocket/chain_trust.h"

namespace platform {
namespace {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct ChainFree {
  void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
struct StoreCtxFree {
  void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
struct StoreFree {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};

std::unique_ptr<X509, X509Free> parse(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  return std::unique_ptr<X509, X509Free>(
      d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// The verify results of a chain that leads to no root in the store.
bool noTrustedRoot(int error) {
  return error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT ||
         error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY ||
         error == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT ||
         error == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN ||
         error == X509_V_ERR_CERT_UNTRUSTED;
}

// The whole file is read, not only the certificates a chain needs. On some
// systems the file is the only store, and a folder without hash links finds
// nothing. Without a readable store every chain fails, as it should.
std::unique_ptr<X509_STORE, StoreFree> systemStore() {
  std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
  if (store) X509_STORE_set_default_paths(store.get());
  return store;
}

ChainVerdict verdictOf(int error) {
  if (error == X509_V_OK) return {};
  if (error == X509_V_ERR_HOSTNAME_MISMATCH)
    return {ChainVerdict::Problem::hostMismatch, ""};
  if (error == X509_V_ERR_IP_ADDRESS_MISMATCH)
    return {ChainVerdict::Problem::hostMismatch,
            X509_verify_cert_error_string(error)};
  return {noTrustedRoot(error) ? ChainVerdict::Problem::noTrustedRoot
                               : ChainVerdict::Problem::other,
          X509_verify_cert_error_string(error)};
}

class OpenSslChainTrust final : public ChainTrust {
 public:
  OpenSslChainTrust() {
    // The keys and signatures of the chain are held to the system's TLS
    // security level. OpenSSL's own verification of a server would hold them to
    // it too. Debian's level is 2: no RSA key under 2048 bits, no SHA-1.
    if (SSL_CTX* probe = SSL_CTX_new(TLS_client_method())) {
      authLevel_ = SSL_CTX_get_security_level(probe);
      SSL_CTX_free(probe);
    }
    ERR_clear_error();
  }

  // The staple and the timestamps are not used: OpenSSL's verification
  // checks neither revocation nor certificate transparency.
  ChainVerdict evaluate(const PeerEvidence& peer) override {
    ChainVerdict verdict = check(peer.chain, peer.host);
    // Nothing is left on the thread's error queue for the TLS calls after.
    ERR_clear_error();
    return verdict;
  }

 private:
  ChainVerdict check(const std::vector<std::string>& chain,
                     const std::string& host) {
    if (chain.empty())
      return {ChainVerdict::Problem::other, "no certificate to check"};
    auto leaf = parse(chain[0]);
    std::unique_ptr<STACK_OF(X509), ChainFree> rest(sk_X509_new_null());
    if (!leaf || !rest)
      return {ChainVerdict::Problem::other, "unreadable certificate"};
    for (size_t i = 1; i < chain.size(); ++i) {
      auto cert = parse(chain[i]);
      if (!cert || sk_X509_push(rest.get(), cert.get()) == 0)
        return {ChainVerdict::Problem::other, "unreadable certificate"};
      cert.release();
    }
    // Declared before the context, which refers to it, so freed after it.
    auto store = systemStore();
    std::unique_ptr<X509_STORE_CTX, StoreCtxFree> ctx(X509_STORE_CTX_new());
    if (!store || !ctx ||
        X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), rest.get()) !=
            1 ||
        X509_STORE_CTX_set_default(ctx.get(), "ssl_server") != 1 ||
        !setHost(X509_STORE_CTX_get0_param(ctx.get()), host)) {
      return {ChainVerdict::Problem::other, "verification could not start"};
    }
    X509_VERIFY_PARAM_set_auth_level(X509_STORE_CTX_get0_param(ctx.get()),
                                     authLevel_);
    if (X509_verify_cert(ctx.get()) == 1) return {};
    return verdictOf(X509_STORE_CTX_get_error(ctx.get()));
  }

  static bool setHost(X509_VERIFY_PARAM* param, const std::string& host) {
    // The names are the subjectAltName's alone, as browsers and macOS have
    // them. A subject's common name that looks like a host name never stands
    // for one. OpenSSL falls back to it when the certificate has no DNS names.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    // An address literal is checked against the certificate's addresses,
    // a name against its names.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1) return true;
    ERR_clear_error();
    return X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1;
  }

  int authLevel_ = 2;
};

}  // namespace

std::unique_ptr<ChainTrust> newSystemChainTrust() {
  return std::make_unique<OpenSslChainTrust>();
}

// Asked for by name, so that an OpenSSL built not to load it by itself
// still reads the distribution's configuration.
base::Status startSystemTls() {
  if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_CONFIG, nullptr) != 1) {
    return base::Error::io("tls: OpenSSL could not start");
  }
  return {};
}

}  // namespace platform
