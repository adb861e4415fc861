/* The part of Apple's CommonCrypto/CommonCryptoError.h that OpenSSL's
 * random seeding uses. zig ships no CommonCrypto headers; the function
 * itself is in macOS's libSystem, which the link checks. */
#ifndef VC_COMMONCRYPTOERROR_H
#define VC_COMMONCRYPTOERROR_H
#include <stdint.h>
typedef int32_t CCStatus;
typedef int32_t CCCryptorStatus;
enum { kCCSuccess = 0 };
#endif
