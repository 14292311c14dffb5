/* The check shared by the two halves of sodium_rng: this library's
 * generator and libsodium's, both reached from one file. A fixed seed makes
 * this library's stream repeat; libsodium's stays its own: drawing from it
 * neither repeats after that seeding nor moves this library's stream. The
 * including file has included <sodium.h>, <zor/rng.h> and <zor/api.h> with
 * ZOR_NO_STANDARD_NAMES, in its own order. */
#ifndef ZOR_CONSUMER_SODIUM_RNG_H
#define ZOR_CONSUMER_SODIUM_RNG_H

#include <stdio.h>
#include <string.h>

/* generators_independent returns 0 when the two generators are apart, else
 * prints what failed, prefixed with |who|, and returns 1. */
static int generators_independent(const char* who) {
  unsigned char seed[48], zor1[32], zor2[32], sodium1[32], sodium2[32];
  const char* failed = NULL;
  memset(seed, 7, sizeof seed);
  if (sodium_init() < 0) {
    failed = "sodium_init";
  } else {
    zor_randombytes_init(seed, NULL, 256);
    zor_randombytes(zor1, sizeof zor1);
    zor_randombytes_init(seed, NULL, 256);
    randombytes(sodium1, sizeof sodium1); /* libsodium's own call */
    zor_randombytes(zor2, sizeof zor2);
    zor_randombytes_init(seed, NULL, 256);
    randombytes(sodium2, sizeof sodium2);
    if (memcmp(zor1, zor2, sizeof zor1) != 0)
      failed = "a draw of libsodium's randombytes() moved this library's generator";
    else if (memcmp(sodium1, sodium2, sizeof sodium1) == 0)
      failed = "libsodium's randombytes() repeated after the same seeding of this library";
    else if (memcmp(sodium1, zor1, sizeof zor1) == 0)
      failed = "libsodium's randombytes() gave this library's stream";
  }
  if (failed != NULL) {
    fprintf(stderr, "%s: %s\n", who, failed);
    return 1;
  }
  return 0;
}

#endif
