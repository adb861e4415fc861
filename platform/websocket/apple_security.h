#pragma once
// The few CoreFoundation and Security framework declarations the macOS chain
// evaluator (chain_trust_darwin.cc) calls, with the types of Apple's headers
// (CFBase.h, CFData.h, CFArray.h, CFString.h, CFError.h, MacTypes.h,
// SecBase.h, SecCertificate.h, SecPolicy.h, SecTrust.h). The cross-build has
// no macOS SDK, so the framework headers can't be included; the link checks
// the names against stubs of the two frameworks (scripts/macos/frameworks),
// which list exactly these symbols. A real Mac build links the SDK's
// frameworks. Declare nothing here that the code doesn't call.
//
// The Linux tests link fakes of these functions (fake_apple_security.cc).

extern "C" {

// MacTypes.h, for LP64.
typedef unsigned char Boolean;
typedef unsigned char UInt8;
typedef unsigned int UInt32;
typedef signed int SInt32;
typedef SInt32 OSStatus;

// CFBase.h
typedef signed long CFIndex;
typedef const void* CFTypeRef;
typedef const struct __CFAllocator* CFAllocatorRef;
typedef const struct __CFString* CFStringRef;
extern const CFAllocatorRef kCFAllocatorDefault;
void CFRelease(CFTypeRef cf);

// CFData.h
typedef const struct __CFData* CFDataRef;
CFDataRef CFDataCreate(CFAllocatorRef allocator, const UInt8* bytes,
                       CFIndex length);

// CFArray.h
typedef const void* (*CFArrayRetainCallBack)(CFAllocatorRef allocator,
                                             const void* value);
typedef void (*CFArrayReleaseCallBack)(CFAllocatorRef allocator,
                                       const void* value);
typedef CFStringRef (*CFArrayCopyDescriptionCallBack)(const void* value);
typedef Boolean (*CFArrayEqualCallBack)(const void* value1, const void* value2);
typedef struct {
  CFIndex version;
  CFArrayRetainCallBack retain;
  CFArrayReleaseCallBack release;
  CFArrayCopyDescriptionCallBack copyDescription;
  CFArrayEqualCallBack equal;
} CFArrayCallBacks;
typedef const struct __CFArray* CFArrayRef;
extern const CFArrayCallBacks kCFTypeArrayCallBacks;
CFArrayRef CFArrayCreate(CFAllocatorRef allocator, const void** values,
                         CFIndex numValues, const CFArrayCallBacks* callBacks);

// CFString.h
typedef UInt32 CFStringEncoding;
enum { kCFStringEncodingUTF8 = 0x08000100 };
CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const UInt8* bytes,
                                    CFIndex numBytes, CFStringEncoding encoding,
                                    Boolean isExternalRepresentation);
CFIndex CFStringGetLength(CFStringRef theString);
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length,
                                          CFStringEncoding encoding);
Boolean CFStringGetCString(CFStringRef theString, char* buffer,
                           CFIndex bufferSize, CFStringEncoding encoding);

// CFError.h: the one CF reference type that is not const.
typedef struct __CFError* CFErrorRef;
CFIndex CFErrorGetCode(CFErrorRef err);
CFStringRef CFErrorCopyDescription(CFErrorRef err);

// SecBase.h
typedef struct __SecCertificate* SecCertificateRef;
typedef struct __SecPolicy* SecPolicyRef;
enum {
  errSecSuccess = 0,
  errSecHostNameMismatch = -67602,
  errSecNotTrusted = -67843,
};

// SecCertificate.h: null when the data is not a DER certificate.
SecCertificateRef SecCertificateCreateWithData(CFAllocatorRef allocator,
                                               CFDataRef data);

// SecPolicy.h: `hostname` may be null (no name check).
SecPolicyRef SecPolicyCreateSSL(Boolean server, CFStringRef hostname);

// SecTrust.h; SecTrustEvaluateWithError is macOS 10.14 and later, and
// returns `bool`, not `Boolean`. On failure `*error` is a retained CFError
// whose code is an OSStatus of SecBase.h.
typedef struct __SecTrust* SecTrustRef;
OSStatus SecTrustCreateWithCertificates(CFTypeRef certificates,
                                        CFTypeRef policies, SecTrustRef* trust);
bool SecTrustEvaluateWithError(SecTrustRef trust, CFErrorRef* error);

}  // extern "C"
