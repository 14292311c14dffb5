/* One key pair, one signature and two verifications through the standard
 * interface, shared by the consumer programs. Needs only <zor/api.h>. */
#ifndef ZOR_CONSUMER_ROUND_TRIP_H
#define ZOR_CONSUMER_ROUND_TRIP_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zor/api.h>

/* round_trip signs |msg| with a fresh key pair and checks that the signature
 * verifies and that a changed salt bit does not. Returns 0 when all holds;
 * otherwise prints what failed, prefixed with |who|, and returns 1. */
static int round_trip(const char* who, const char* msg) {
  const unsigned long long mlen = strlen(msg);
  unsigned char* pk = (unsigned char*)malloc(CRYPTO_PUBLICKEYBYTES);
  unsigned char* sk = (unsigned char*)malloc(CRYPTO_SECRETKEYBYTES);
  unsigned char* sm = (unsigned char*)malloc(mlen + CRYPTO_BYTES);
  unsigned char* m = (unsigned char*)malloc(mlen + CRYPTO_BYTES);
  unsigned long long smlen = 0, m2len = 0;
  const char* failed = NULL;
  if (pk == NULL || sk == NULL || sm == NULL || m == NULL)
    failed = "allocation";
  else if (crypto_sign_keypair(pk, sk) != 0)
    failed = "crypto_sign_keypair";
  else if (crypto_sign(sm, &smlen, (const unsigned char*)msg, mlen, sk) != 0 ||
           smlen != mlen + CRYPTO_BYTES)
    failed = "crypto_sign";
  else if (crypto_sign_open(m, &m2len, sm, smlen, pk) != 0 || m2len != mlen ||
           memcmp(m, msg, mlen) != 0)
    failed = "crypto_sign_open of a valid signature";
  else {
    sm[smlen - 1] ^= 1; /* a salt bit */
    if (crypto_sign_open(m, &m2len, sm, smlen, pk) == 0) failed = "a changed salt verified";
  }
  free(pk);
  free(sk);
  free(sm);
  free(m);
  if (failed != NULL) {
    fprintf(stderr, "%s: %s failed\n", who, failed);
    return 1;
  }
  return 0;
}

#endif
