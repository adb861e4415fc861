// On macOS the Security framework judges the chain, under its SSL server
// policy for the host. It uses the roots Apple ships, with the limits Apple
// puts on them. It uses the trust settings of the keychains too: a root the
// person trusted in the login keychain, or an administrator's "Never Trust".

#include <openssl/ssl.h>

#include <string>
#include <utility>

#include "platform/websocket/apple_security.h"
#include "platform/websocket/chain_trust.h"

namespace platform {
namespace {

// Owns one CoreFoundation reference (a Create or Copy result) and releases
// it on every way out.
template <class T>
class CFRef {
 public:
  explicit CFRef(T ref = nullptr) : ref_(ref) {}
  ~CFRef() {
    if (ref_ != nullptr) CFRelease(ref_);
  }
  CFRef(const CFRef&) = delete;
  CFRef& operator=(const CFRef&) = delete;
  CFRef(CFRef&& other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
  CFRef& operator=(CFRef&&) = delete;

  T get() const { return ref_; }
  // For a function that hands back a new reference through a pointer.
  T* out() { return &ref_; }
  explicit operator bool() const { return ref_ != nullptr; }

 private:
  T ref_;
};

std::string utf8(CFStringRef text) {
  if (text == nullptr) return "";
  CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(text),
                                                   kCFStringEncodingUTF8);
  if (size < 0) return "";
  std::string out(static_cast<size_t>(size) + 1, '\0');
  if (!CFStringGetCString(text, out.data(), static_cast<CFIndex>(out.size()),
                          kCFStringEncodingUTF8)) {
    return "";
  }
  out.resize(out.find('\0'));
  return out;
}

ChainVerdict verdictOf(CFErrorRef error) {
  if (error == nullptr) return {ChainVerdict::Problem::other, ""};
  CFRef<CFStringRef> description(CFErrorCopyDescription(error));
  std::string reason = utf8(description.get());
  switch (CFErrorGetCode(error)) {
    case errSecHostNameMismatch:
      return {ChainVerdict::Problem::hostMismatch, std::move(reason)};
    case errSecNotTrusted:
      return {ChainVerdict::Problem::noTrustedRoot, std::move(reason)};
    default: return {ChainVerdict::Problem::other, std::move(reason)};
  }
}

CFRef<CFDataRef> dataOf(const std::string& bytes) {
  return CFRef<CFDataRef>(CFDataCreate(
      kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.data()),
      static_cast<CFIndex>(bytes.size())));
}

// A CFArray that retains its values, or null.
CFRef<CFArrayRef> arrayOf(std::vector<const void*> values) {
  return CFRef<CFArrayRef>(CFArrayCreate(kCFAllocatorDefault, values.data(),
                                         static_cast<CFIndex>(values.size()),
                                         &kCFTypeArrayCallBacks));
}

class SecurityChainTrust final : public ChainTrust {
 public:
  ChainVerdict evaluate(const PeerEvidence& peer) override {
    std::vector<CFRef<SecCertificateRef>> certs;
    certs.reserve(peer.chain.size());
    for (const std::string& der : peer.chain) {
      CFRef<CFDataRef> data = dataOf(der);
      if (!data) return failure("out of memory");
      certs.emplace_back(
          SecCertificateCreateWithData(kCFAllocatorDefault, data.get()));
      if (!certs.back()) return failure("unreadable certificate");
    }
    if (certs.empty()) return failure("no certificate to check");

    std::vector<const void*> values;
    for (const auto& cert : certs) values.push_back(cert.get());
    CFRef<CFArrayRef> array = arrayOf(std::move(values));
    if (!array) return failure("out of memory");
    // CFStringCreateWithBytes answers null for bytes that are not UTF-8
    // far more often than for want of memory: the name is what's wrong.
    CFRef<CFStringRef> name(CFStringCreateWithBytes(
        kCFAllocatorDefault, reinterpret_cast<const UInt8*>(peer.host.data()),
        static_cast<CFIndex>(peer.host.size()), kCFStringEncodingUTF8, false));
    if (!name) return failure("the host name is not valid UTF-8");
    // A server's chain, with the name it must carry.
    CFRef<SecPolicyRef> policy(SecPolicyCreateSSL(true, name.get()));
    if (!policy) return failure("no SSL policy");

    CFRef<SecTrustRef> trust;
    OSStatus status =
        SecTrustCreateWithCertificates(array.get(), policy.get(), trust.out());
    if (status != errSecSuccess || !trust) return couldNotStart(status);
    // What the server stapled and the timestamps it sent. The policy's
    // certificate transparency rule counts these beside those in the
    // certificate. A fresh staple spares a revocation fetch.
    if (!peer.ocspResponse.empty()) {
      CFRef<CFDataRef> staple = dataOf(peer.ocspResponse);
      if (!staple) return failure("out of memory");
      status = SecTrustSetOCSPResponse(trust.get(), staple.get());
      if (status != errSecSuccess) return couldNotStart(status);
    }
    if (!peer.signedTimestamps.empty()) {
      std::vector<CFRef<CFDataRef>> timestamps;
      std::vector<const void*> items;
      for (const std::string& sct : peer.signedTimestamps) {
        timestamps.push_back(dataOf(sct));
        if (!timestamps.back()) return failure("out of memory");
        items.push_back(timestamps.back().get());
      }
      CFRef<CFArrayRef> list = arrayOf(std::move(items));
      if (!list) return failure("out of memory");
      status = SecTrustSetSignedCertificateTimestamps(trust.get(), list.get());
      if (status != errSecSuccess) return couldNotStart(status);
    }
    CFRef<CFErrorRef> error;
    if (SecTrustEvaluateWithError(trust.get(), error.out())) return {};
    return verdictOf(error.get());
  }

 private:
  static ChainVerdict failure(std::string reason) {
    return {ChainVerdict::Problem::other, std::move(reason)};
  }
  static ChainVerdict couldNotStart(OSStatus status) {
    return failure("trust evaluation could not start (OSStatus " +
                   std::to_string(status) + ")");
  }
};

}  // namespace

std::unique_ptr<ChainTrust> newSystemChainTrust() {
  return std::make_unique<SecurityChainTrust>();
}

// The first start decides: a later one that would load the file no longer
// does. The release's OpenSSL reads none anyway (no-autoload-config); this
// keeps a build against Homebrew's alike.
base::Status startSystemTls() {
  if (OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1) {
    return base::Error::io("tls: OpenSSL could not start");
  }
  return {};
}

}  // namespace platform
