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

/* The version of the library and the programs, as in zor.pc and the CMake
 * package. */
#define ZOR_VERSION "2.0.0"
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

/* Pointers: every buffer and output pointer must point to memory of the
 * size stated (a message pointer may be NULL only where its length is 0,
 * as stated), as in libsodium; a null or short buffer is the caller's error,
 * which the calls do not check for. */

/* Key generation and signing never end the calling process for want of
 * resources: a worker thread that cannot be started, or that finds no memory,
 * leaves its work to the others, and a call that cannot go on returns -1. Only
 * a cipher or digest call of the crypto library that fails on a context that
 * exists (a broken library) ends the process. */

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

/* zor_set_report installs |report| as the receiver of the library's text, or
 * with NULL (the default) drops it: the library itself never prints. The
 * text is whole lines, each ending in a line break: the inversion's two
 * diagnostic lines, reported in the order a one-thread run meets them, and
 * the progress line of loading user randomness. The hook runs on the thread
 * of the library call, possibly while the library holds its generator lock,
 * so it must not call back into the library. */
typedef void (*zor_report_fn)(const char* text);
ZOR_EXPORT void zor_set_report(zor_report_fn report);

/* zor_pk_fingerprint writes the SHA-256 of the CRYPTO_PUBLICKEYBYTES bytes
 * of the public key |pk| (its trailing byte included) to the 32 bytes of
 * |out|: a short value that people compare, in base64, to check that a
 * public key is the one they expect. Returns 0, or -1 when the digest
 * cannot be computed (|out| is then not meaningful). */
ZOR_EXPORT int zor_pk_fingerprint(unsigned char out[32], const unsigned char* pk);

/* Detached signatures: the CRYPTO_BYTES bytes of a signature apart from the
 * message. From the same generator state they are the bytes that
 * crypto_sign appends to the same message. The same holds for the streaming
 * calls below, whatever the pieces the message is given in. */

/* zor_sign_detached writes the signature of the |mlen| bytes of |m| (NULL
 * when |mlen| is 0) under the secret key |sk| to |sig|, which has room for
 * CRYPTO_BYTES bytes and must not overlap |m| or |sk|. Returns 0 with
 * |*siglen| = CRYPTO_BYTES, or -1 with |*siglen| = 0 and |sig| cleared, for
 * the same reasons as crypto_sign. Random bytes and timing as crypto_sign. */
ZOR_EXPORT int zor_sign_detached(unsigned char* sig, unsigned long long* siglen,
                                 const unsigned char* m, unsigned long long mlen,
                                 const unsigned char* sk);

/* zor_verify_detached checks the CRYPTO_BYTES-byte signature |sig| of the
 * |mlen| bytes of |m| (NULL when |mlen| is 0) under the public key |pk|.
 * Returns 0 if it is valid and -1 otherwise. Variable time: all its inputs
 * are public. */
ZOR_EXPORT int zor_verify_detached(const unsigned char* sig, const unsigned char* m,
                                   unsigned long long mlen, const unsigned char* pk);

/* zor_sign_state holds the running digest of a message given in pieces. It
 * is a plain value of fixed size with no pointers into the heap: allocate
 * it anywhere (stack, static, inside a struct), one thread at a time.
 * zor_sign_init starts it; every final call and zor_sign_state_clear wipe
 * it, after which it must be started again. */
typedef struct zor_sign_state {
  unsigned long long opaque[32];
} zor_sign_state;

/* zor_sign_init starts a new, empty message in |state|, whatever it held.
 * Returns 0. */
ZOR_EXPORT int zor_sign_init(zor_sign_state* state);

/* zor_sign_update appends the |mlen| bytes of |m| (NULL when |mlen| is 0)
 * to the message of |state|. Returns 0, or -1 for a state that a final call
 * or zor_sign_state_clear has wiped (it stays wiped). */
ZOR_EXPORT int zor_sign_update(zor_sign_state* state, const unsigned char* m,
                               unsigned long long mlen);

/* zor_sign_final_create signs the message of |state| as zor_sign_detached
 * signs the whole message, then wipes |state|. Returns 0 with |*siglen| =
 * CRYPTO_BYTES, or -1 with |*siglen| = 0 and |sig| cleared (also for a
 * wiped state). */
ZOR_EXPORT int zor_sign_final_create(zor_sign_state* state, unsigned char* sig,
                                     unsigned long long* siglen, const unsigned char* sk);

/* zor_sign_final_verify checks |sig| against the message of |state| as
 * zor_verify_detached checks it against the whole message, then wipes
 * |state|. Returns 0 if the signature is valid and -1 otherwise (also for a
 * wiped state). Variable time. */
ZOR_EXPORT int zor_sign_final_verify(zor_sign_state* state, const unsigned char* sig,
                                     const unsigned char* pk);

/* zor_sign_state_clear wipes |state| without finishing it, for a message
 * that is abandoned. */
ZOR_EXPORT void zor_sign_state_clear(zor_sign_state* state);

#ifdef __cplusplus
}
#endif

#endif
