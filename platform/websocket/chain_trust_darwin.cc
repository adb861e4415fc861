// On macOS the Security framework judges the chain, under its SSL server
// policy for the host: the roots Apple ships with the limits Apple puts on
// them, and the trust settings of the keychains (a root the person trusted
// in the login keychain, an administrator's "Never Trust").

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

class SecurityChainTrust final : public ChainTrust {
 public:
  ChainVerdict evaluate(const std::vector<std::string>& chain,
                        const std::string& host) override {
    std::vector<CFRef<SecCertificateRef>> certs;
    certs.reserve(chain.size());
    for (const std::string& der : chain) {
      CFRef<CFDataRef> data(CFDataCreate(
          kCFAllocatorDefault, reinterpret_cast<const UInt8*>(der.data()),
          static_cast<CFIndex>(der.size())));
      if (!data) return failure("out of memory");
      certs.emplace_back(
          SecCertificateCreateWithData(kCFAllocatorDefault, data.get()));
      if (!certs.back()) return failure("unreadable certificate");
    }
    if (certs.empty()) return failure("no certificate to check");

    std::vector<const void*> values;
    for (const auto& cert : certs) values.push_back(cert.get());
    CFRef<CFArrayRef> array(CFArrayCreate(kCFAllocatorDefault, values.data(),
                                          static_cast<CFIndex>(values.size()),
                                          &kCFTypeArrayCallBacks));
    CFRef<CFStringRef> name(CFStringCreateWithBytes(
        kCFAllocatorDefault, reinterpret_cast<const UInt8*>(host.data()),
        static_cast<CFIndex>(host.size()), kCFStringEncodingUTF8, false));
    if (!array || !name) return failure("out of memory");
    // A server's chain, with the name it must carry.
    CFRef<SecPolicyRef> policy(SecPolicyCreateSSL(true, name.get()));
    if (!policy) return failure("no SSL policy");

    CFRef<SecTrustRef> trust;
    OSStatus status =
        SecTrustCreateWithCertificates(array.get(), policy.get(), trust.out());
    if (status != errSecSuccess || !trust) {
      return failure("trust evaluation could not start (OSStatus " +
                     std::to_string(status) + ")");
    }
    CFRef<CFErrorRef> error;
    if (SecTrustEvaluateWithError(trust.get(), error.out())) return {};
    return verdictOf(error.get());
  }

 private:
  static ChainVerdict failure(std::string reason) {
    return {ChainVerdict::Problem::other, std::move(reason)};
  }
};

}  // namespace

std::unique_ptr<ChainTrust> newSystemChainTrust() {
  return std::make_unique<SecurityChainTrust>();
}

}  // namespace platform
