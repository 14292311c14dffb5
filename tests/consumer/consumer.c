/* Uses an installed zor through <zor/...>: the record sizes, the generator
 * and one signature. Prints one line and exits 0 when everything holds. */
#include <zor/api.h>
#include <zor/rng.h>

#include "round_trip.h"

int main(void) {
  unsigned char entropy[48] = {0}, a[32], b[32];
  randombytes_init(entropy, NULL, 256);
  randombytes(a, sizeof a);
  randombytes_init(entropy, NULL, 256);
  randombytes(b, sizeof b);
  if (memcmp(a, b, sizeof a) != 0) {
    fprintf(stderr, "zor_consumer: the generator does not repeat after reseeding\n");
    return 1;
  }
  if (CRYPTO_SECRETKEYBYTES != 94757 || CRYPTO_PUBLICKEYBYTES != 5903405 || CRYPTO_BYTES != 83) {
    fprintf(stderr, "zor_consumer: unexpected record sizes\n");
    return 1;
  }
  if (round_trip("zor_consumer", "a message signed by a consumer") != 0) return 1;
  printf("zor_consumer: %s sk %d pk %d sig %d signed and verified\n", CRYPTO_ALGNAME,
         CRYPTO_SECRETKEYBYTES, CRYPTO_PUBLICKEYBYTES, CRYPTO_BYTES);
  return 0;
}
