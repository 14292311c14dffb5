/* The standard signature interface of ZOR(2^448,D513,V28,A32,K2): record sizes,
 * the algorithm name, the three signature calls and the deterministic
 * generator behind key generation and signing. Usable from C and C++. */
#ifndef ZOR_API_H
#define ZOR_API_H

#include "params.h"
#include "rng.h"
#include "sign.h"

#define CRYPTO_SECRETKEYBYTES ZOR_SECRETKEY_BYTES
#define CRYPTO_PUBLICKEYBYTES ZOR_PUBLICKEY_BYTES
#define CRYPTO_BYTES ZOR_SIGNATURE_BYTES
#define CRYPTO_ALGNAME ZOR_NAME

#endif
