/* Calls the three signature functions once each and prints what they gave,
 * for the CPU gate test to run under an emulated CPU. Built without AVX and
 * PCLMULQDQ, like the gate, so that on a CPU without the baseline only the
 * library's own check stands between the call and a crash.
 *
 *   cpu_gate_probe open   crypto_sign_open of an empty message
 *   cpu_gate_probe all    also crypto_sign_keypair and crypto_sign */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "params.h"
#include "sign.h"

int main(int argc, char** argv) {
  const int all = argc > 1 && strcmp(argv[1], "all") == 0;
  unsigned char* pk = calloc(ZOR_PUBLICKEY_BYTES, 1);
  unsigned char* sk = calloc(ZOR_SECRETKEY_BYTES, 1);
  unsigned char sm[ZOR_SIGNATURE_BYTES + 3] = {0}, m[ZOR_SIGNATURE_BYTES + 3];
  if (pk == NULL || sk == NULL) return 2;
  /* mlen is written only by a call that got past the check (0 for the
   * rejected zero key). */
  unsigned long long mlen = 999, smlen = 999;
  const int open = crypto_sign_open(m, &mlen, sm, sizeof sm, pk);
  printf("open %d mlen %llu\n", open, mlen);
  if (all) {
    printf("keypair %d\n", crypto_sign_keypair(pk, sk));
    const int sign = crypto_sign(sm, &smlen, m, 3, sk);
    printf("sign %d smlen %llu\n", sign, smlen);
  }
  free(pk);
  free(sk);
  return 0;
}
