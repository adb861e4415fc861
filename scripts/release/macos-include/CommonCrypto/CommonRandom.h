/* The part of Apple's CommonCrypto/CommonRandom.h that OpenSSL's random
 * seeding uses (CCRandomGenerateBytes, in libSystem since macOS 10.10). */
#ifndef VC_COMMONRANDOM_H
#define VC_COMMONRANDOM_H
#include <stddef.h>
#include <CommonCrypto/CommonCryptoError.h>
#ifdef __cplusplus
extern "C" {
#endif
typedef CCCryptorStatus CCRNGStatus;
CCRNGStatus CCRandomGenerateBytes(void *bytes, size_t count);
#ifdef __cplusplus
}
#endif
#endif
