/* Signatures of the parameter set ZOR(2^448,D513,V28,A32,K2): the record
 * sizes, the algorithm name, the three calls of the standard signature
 * interface over signed messages (message || signature) and the library's
 * own public calls. Usable from C and C++; every name here has C linkage.
 *
 * The library exports the three calls as zor_crypto_sign_keypair,
 * zor_crypto_sign and zor_crypto_sign_open, so that another library that
 * exports the standard names (libsodium does) cannot take them over, linked
 * before or after this one. The macros below map the standard names onto
 * them, so code written against the standard names builds unchanged; define
 * ZOR_NO_STANDARD_NAMES before the include to leave the standard names alone
 * (to use both libraries in one file, say).
 *
 * Included as <zor/api.h> (with -I<prefix>/include) or as "api.h" (with
 * -I<prefix>/include/zor). The generator calls are in <zor/rng.h>. */
#ifndef ZOR_API_H
#define ZOR_API_H

#ifndef ZOR_EXPORT
#define ZOR_EXPORT __attribute__((visibility("default")))
#endif

#define ZOR_NAME "ZOR(2^448,D513,V28,A32,K2)"
#define ZOR_PUBLICKEY_BYTES 5903405
#define ZOR_SECRETKEY_BYTES 94757
#define ZOR_SIGNATURE_BYTES 83

#define CRYPTO_SECRETKEYBYTES ZOR_SECRETKEY_BYTES
#define CRYPTO_PUBLICKEYBYTES ZOR_PUBLICKEY_BYTES
#define CRYPTO_BYTES ZOR_SIGNATURE_BYTES
#define CRYPTO_ALGNAME ZOR_NAME

#ifndef ZOR_NO_STANDARD_NAMES
#define crypto_sign_keypair zor_crypto_sign_keypair
#define crypto_sign zor_crypto_sign
#define crypto_sign_open zor_crypto_sign_open
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* On a CPU without PCLMULQDQ and AVX2 the three crypto_sign calls return -1
 * at once and write nothing. */

/* crypto_sign_keypair draws a new key pair: it writes CRYPTO_PUBLICKEYBYTES
 * bytes to |pk| and CRYPTO_SECRETKEYBYTES bytes to |sk|, which must not
 * overlap. Every random byte comes from the library's generator (see
 * <zor/rng.h>), so the same seeding gives the same key pair. Returns 0 on
 * success and -1 on failure, with |sk| cleared. The secret key is handled in
 * constant time; the run time varies only with draws that are discarded. */
ZOR_EXPORT int zor_crypto_sign_keypair(unsigned char* pk, unsigned char* sk);

/* crypto_sign writes the signed message to |sm|: the |mlen| bytes of |m|
 * followed by the CRYPTO_BYTES bytes of the signature, and sets |*smlen| to
 * |mlen| + CRYPTO_BYTES. |sm| must have room for that many bytes; |m| may be
 * NULL when |mlen| is 0 and may overlap |sm| (the message is moved, so
 * |m| == |sm| works). |sk| is a secret key of CRYPTO_SECRETKEYBYTES bytes.
 * Random bytes come from the library's generator. Returns 0 on success and
 * -1 on failure (a key that cannot sign, a signature that fails the check
 * made before it is handed out, or |mlen| + CRYPTO_BYTES beyond 64 bits),
 * with |*smlen| 0 and no signature bytes in |sm|. The secret key is handled in
 * constant time; the number of salts tried, and so the run time, varies with
 * the random draws. */
ZOR_EXPORT int zor_crypto_sign(unsigned char* sm, unsigned long long* smlen, const unsigned char* m,
                               unsigned long long mlen, const unsigned char* sk);

/* crypto_sign_open checks the signed message |sm| of |smlen| bytes (message
 * followed by CRYPTO_BYTES bytes of signature) under the public key |pk| of
 * CRYPTO_PUBLICKEYBYTES bytes. |m| needs room for |smlen| - CRYPTO_BYTES
 * bytes and must not overlap |sm|. Returns 0 if the signature is valid, with
 * the message part copied to |m| and its length in |*mlen|. Otherwise returns
 * -1: with |smlen| >= CRYPTO_BYTES the first |smlen| - CRYPTO_BYTES bytes of
 * |m| are set to zero and |*mlen| to 0; a shorter |smlen| writes nothing. Variable time: all its
 * inputs are public. */
ZOR_EXPORT int zor_crypto_sign_open(unsigned char* m, unsigned long long* mlen,
                                    const unsigned char* sm, unsigned long long smlen,
                                    const unsigned char* pk);

/* zor_set_threads sets the number of threads that key generation and signing
 * use, |n| > 0, or with |n| = 0 returns to the default: the environment
 * variable ZOR_THREADS (a decimal 1 to 256), else the CPUs the process may run
 * on, at most 8. Keys and signatures do not depend on the thread count: the
 * same seeding gives the same bytes. */
ZOR_EXPORT void zor_set_threads(unsigned n);

#ifdef __cplusplus
}
#endif

#endif
