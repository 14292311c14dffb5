/* The shape of the standard known-answer harness: it includes "rng.h" and
 * "api.h" (built with -I<prefix>/include/zor), draws a record seed and a
 * message from a generator seeded with 0..47, re-seeds with the record seed,
 * then makes a key pair, signs and opens. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "api.h"
#include "rng.h"

int main(void) {
  unsigned char entropy[48], seed[48], msg[33];
  for (int i = 0; i < 48; i++) entropy[i] = (unsigned char)i;
  randombytes_init(entropy, NULL, 256);
  randombytes(seed, sizeof seed);
  randombytes(msg, sizeof msg);
  randombytes_init(seed, NULL, 256);

  unsigned char* pk = malloc(CRYPTO_PUBLICKEYBYTES);
  unsigned char* sk = malloc(CRYPTO_SECRETKEYBYTES);
  unsigned char sm[sizeof msg + CRYPTO_BYTES], m1[sizeof sm];
  unsigned long long smlen = 0, mlen1 = 0;
  int ret = pk == NULL || sk == NULL;
  if (!ret) ret = crypto_sign_keypair(pk, sk);
  if (!ret) ret = crypto_sign(sm, &smlen, msg, sizeof msg, sk);
  if (!ret) ret = crypto_sign_open(m1, &mlen1, sm, smlen, pk);
  free(pk);
  free(sk);
  if (ret != 0 || mlen1 != sizeof msg || memcmp(m1, msg, sizeof msg) != 0) {
    fprintf(stderr, "kat_shape: %s round trip failed\n", CRYPTO_ALGNAME);
    return 1;
  }
  printf("kat_shape: %s smlen %llu\n", CRYPTO_ALGNAME, smlen);
  return 0;
}
