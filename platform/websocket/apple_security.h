#pragma once
// The few CoreFoundation and Security framework declarations the macOS chain
// evaluator (chain_trust_darwin.cc) calls. They have the types of Apple's
// headers (CFBase.h, CFData.h, CFArray.h, CFString.h, CFError.h, MacTypes.h,
// SecBase.h, SecCertificate.h, SecPolicy.h, SecTrust.h). The cross-build has no
// macOS SDK, so the framework headers can't be included. The link checks the
// names against stubs of the two frameworks (scripts/macos/frameworks), which
// list exactly these symbols. A real Mac build links the SDK's frameworks.
// Declare nothing here that the code doesn't call.
//
// Each declaration carries Apple's availability marking. So a call newer than
// the oldest macOS the program runs on fails to compile. scripts/macos-build.sh
// turns the warning into an error. A probe there proves that a call marked for
// a later macOS fails. Apple's headers write some markings in the older form
// __OSX_AVAILABLE_STARTING(__MAC_10_x, ...), the same attribute. The
// CoreFoundation functions older than macOS 10.5 carry none there and none
// here.
//
// The Linux tests link fakes of these functions
// (testing/fake_apple_security.cc).

// The Linux tests of the fakes compile this header too, without the marks.
#if defined(__APPLE__)
#include <os/availability.h>
#else
#define API_AVAILABLE(...)
#endif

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
CFIndex CFErrorGetCode(CFErrorRef err) API_AVAILABLE(macos(10.5));
CFStringRef CFErrorCopyDescription(CFErrorRef err) API_AVAILABLE(macos(10.5));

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
                                               CFDataRef data)
    API_AVAILABLE(macos(10.6));

// SecPolicy.h: `hostname` may be null (no name check).
SecPolicyRef SecPolicyCreateSSL(Boolean server, CFStringRef hostname)
    API_AVAILABLE(macos(10.6));

// SecTrust.h. SecTrustEvaluateWithError returns `bool`, not `Boolean`. On
// failure `*error` is a retained CFError whose code is an OSStatus of
// SecBase.h. SecTrustSetOCSPResponse takes a CFData holding one DER
// OCSPResponse, or a CFArray of them. SecTrustSetSignedCertificateTimestamps
// takes a CFArray of CFData, one SCT each. The trust retains what it is given,
// and either may be null.
typedef struct __SecTrust* SecTrustRef;
OSStatus SecTrustCreateWithCertificates(CFTypeRef certificates,
                                        CFTypeRef policies, SecTrustRef* trust)
    API_AVAILABLE(macos(10.3));
OSStatus SecTrustSetOCSPResponse(SecTrustRef trust, CFTypeRef responseData)
    API_AVAILABLE(macos(10.9));
OSStatus SecTrustSetSignedCertificateTimestamps(SecTrustRef trust,
                                                CFArrayRef sctArray)
    API_AVAILABLE(macos(10.14.2));
bool SecTrustEvaluateWithError(SecTrustRef trust, CFErrorRef* error)
    API_AVAILABLE(macos(10.14));

}  // extern "C"
