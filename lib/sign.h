/* Standard signature interface over signed messages (message || signature).
 * Usable from C. Returns 0 on success, -1 on failure. */
#ifndef ZOR_SIGN_H
#define ZOR_SIGN_H

#ifdef __cplusplus
extern "C" {
#endif

/* All three return -1 at once, writing nothing, on a CPU without PCLMULQDQ
 * and AVX2. */

/* crypto_sign_keypair makes a key pair from the program random source into
 * |pk| (ZOR_PUBLICKEY_BYTES) and |sk| (ZOR_SECRETKEY_BYTES). When generation
 * fails sk is cleared to zero. */
int crypto_sign_keypair(unsigned char* pk, unsigned char* sk);
/* crypto_sign writes the |mlen| bytes of |m| followed by their 83-byte
 * signature under |sk| to |sm| (mlen + 83 bytes; |m| may alias |sm|) and
 * sets *smlen. */
int crypto_sign(unsigned char* sm, unsigned long long* smlen, const unsigned char* m,
                unsigned long long mlen, const unsigned char* sk);
/* crypto_sign_open checks the signed message |sm| (|smlen| bytes, the last 83
 * the signature) under |pk|, copying the message to |m| and its length to
 * *mlen first (nothing is written when smlen < 83). */
int crypto_sign_open(unsigned char* m, unsigned long long* mlen, const unsigned char* sm,
                     unsigned long long smlen, const unsigned char* pk);

#ifdef __cplusplus
}
#endif

#endif
