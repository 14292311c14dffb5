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
/* Bound on salted signing attempts; one attempt succeeds with probability
 * about 0.135, so 1000 failures in a row do not happen with a sound key. */
#define ZOR_SIGN_TRIES 1000

#endif
