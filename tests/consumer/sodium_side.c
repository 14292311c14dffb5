/* The libsodium half of sodium_first: with ZOR_NO_STANDARD_NAMES the
 * standard names stay libsodium's. */
#define ZOR_NO_STANDARD_NAMES
#include <sodium.h>
#include <stdio.h>
#include <string.h>
#include <zor/api.h> /* must not rename libsodium's calls */

int sodium_side(void) {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  unsigned char sm[5 + crypto_sign_BYTES], m[sizeof sm];
  unsigned long long smlen = 0, mlen = 0;
  if (sodium_init() < 0 || crypto_sign_keypair(pk, sk) != 0 ||
      crypto_sign(sm, &smlen, (const unsigned char*)"hello", 5, sk) != 0 ||
      smlen != 5 + crypto_sign_BYTES || crypto_sign_open(m, &mlen, sm, smlen, pk) != 0 ||
      mlen != 5 || memcmp(m, "hello", 5) != 0) {
    fprintf(stderr, "zor_sodium_first: libsodium's own calls failed\n");
    return 1;
  }
  return 0;
}
