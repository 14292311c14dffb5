/* The library's generator, an AES-256 CTR_DRBG without derivation function:
 * the two calls of the standard known-answer harness. Key generation and
 * signing draw every random byte from it. Usable from C and C++.
 *
 * The library exports them as zor_randombytes_init and zor_randombytes, so
 * that they do not collide with another library's randombytes; the macros
 * below map the standard names onto them, and code written against the
 * standard names builds unchanged. Define ZOR_NO_STANDARD_NAMES before the
 * include to leave the standard names alone, as with <zor/api.h>: libsodium
 * has a randombytes() of its own, so a file that includes <sodium.h> must
 * (this header stops the compile when <sodium.h> came first without it). */
#ifndef ZOR_RNG_H
#define ZOR_RNG_H

#ifndef ZOR_EXPORT
#define ZOR_EXPORT __attribute__((visibility("default")))
#endif

#ifndef ZOR_NO_STANDARD_NAMES
#ifdef randombytes_H
#error \
    "<zor/rng.h> after libsodium's <sodium.h>: define ZOR_NO_STANDARD_NAMES before both includes and call zor_randombytes_init and zor_randombytes"
#endif
#define randombytes_init zor_randombytes_init
#define randombytes zor_randombytes
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* zor_randombytes_init (randombytes_init) seeds the generator from the 48
 * bytes of |entropy_input|, XORed with the 48 bytes of
 * |personalization_string| unless that is NULL; |security_strength| is
 * ignored. The same seed gives the same stream of bytes. */
ZOR_EXPORT void zor_randombytes_init(const unsigned char* entropy_input,
                                     const unsigned char* personalization_string,
                                     int security_strength);

/* zor_randombytes (randombytes) writes the next |xlen| bytes of the
 * generator to |x| and returns 0. It never fails: a failure of the crypto
 * library ends the process. Runs in time independent of the generator
 * state. */
ZOR_EXPORT int zor_randombytes(unsigned char* x, unsigned long long xlen);

#ifdef __cplusplus
}
#endif

#endif
