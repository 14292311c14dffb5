/* Parameter set ZOR(2^448,D513,V28,A32,K2): the constants shared by every
 * module. The name and the record sizes come from <zor/api.h>. */
#ifndef ZOR_PARAMS_H
#define ZOR_PARAMS_H

#include <zor/api.h>

#define ZOR_EXT_BITS 448
#define ZOR_DEGREE 513
#define ZOR_VINEGAR 28
#define ZOR_MINUS 32
#define ZOR_REPEAT 2
#define ZOR_PUB_M 416
#define ZOR_PUB_N 476
#define ZOR_PUB_M_BYTES 52
#define ZOR_PUB_N_BYTES 60
#define ZOR_TAIL_BITS 60
#define ZOR_TAILS_BYTES 15
#define ZOR_SALT_BYTES 16
#define ZOR_HASH_BYTES 64
#define ZOR_PK_TERMS 113527

#define ZOR_EXT_BYTES 56
#define ZOR_CPOLY_TERMS 48
#define ZOR_KEYGEN_TRIES 100
#define ZOR_SECMAP_TRIES 1024
/* The seed of the random source: one CTR_DRBG seed, an AES-256 key followed
 * by a counter block. */
#define ZOR_SEED_BYTES 48
/* A signature draws its minus value (the 32 removed equations) and its
 * vinegar value (28 bits, the top four unused) once, 4 bytes each. */
#define ZOR_MINUS_BYTES 4
#define ZOR_VINEGAR_BYTES 4
/* The trailing byte of both key records; no operation reads it. */
#define ZOR_KEY_TRAILER 16
/* Bound on salted signing attempts; one attempt succeeds with probability
 * about 0.135, so 1000 failures in a row do not happen with a sound key. */
#define ZOR_SIGN_TRIES 1000

#ifdef __cplusplus
/* The sizes follow from the parameters; a changed one must change them all. */
static_assert(ZOR_EXT_BYTES * 8 == ZOR_EXT_BITS, "field element bytes");
static_assert(ZOR_PUB_M == ZOR_EXT_BITS - ZOR_MINUS, "public equations");
static_assert(ZOR_PUB_N == ZOR_EXT_BITS + ZOR_VINEGAR, "public variables");
static_assert(ZOR_PUB_M_BYTES * 8 == ZOR_PUB_M, "public map output bytes");
static_assert(ZOR_PUB_N_BYTES == (ZOR_PUB_N + 7) / 8, "public map input bytes");
static_assert(ZOR_TAIL_BITS == ZOR_PUB_N - ZOR_PUB_M, "tail bits per stage");
static_assert(ZOR_TAILS_BYTES * 8 == ZOR_REPEAT * ZOR_TAIL_BITS, "packed tails");
static_assert(ZOR_SIGNATURE_BYTES == ZOR_PUB_M_BYTES + ZOR_TAILS_BYTES + ZOR_SALT_BYTES,
              "signature layout");
static_assert(ZOR_PK_TERMS == 1 + ZOR_PUB_N + ZOR_PUB_N * (ZOR_PUB_N - 1) / 2, "public terms");
static_assert(ZOR_PUBLICKEY_BYTES == ZOR_PK_TERMS * ZOR_PUB_M_BYTES + 1, "public key layout");
static_assert(ZOR_SEED_BYTES == 32 + 16, "CTR_DRBG seed: AES-256 key and counter block");
static_assert(ZOR_MINUS_BYTES * 8 == ZOR_MINUS, "minus value bytes");
static_assert(ZOR_VINEGAR_BYTES == (ZOR_VINEGAR + 7) / 8, "vinegar value bytes");
static_assert(ZOR_KEY_TRAILER <= 0xff, "the trailer is one byte");
#endif

#endif
