/* A C11 caller of the signature interface: the header must compile as C, its
 * sizes must match the record layouts, and the library must link from C and
 * sign and verify one message. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zor/api.h>
#include <zor/rng.h>

/* Runs a sequence of pass/fail checks that carry on after a failure, so one run reports every
   broken expectation. check() counts the failures and main turns a nonzero count into exit status
   1. The generator is state shared by the whole program, so each group reseeds it before drawing
   and does not depend on what ran earlier. */
_Static_assert(CRYPTO_SECRETKEYBYTES == 94757, "secret key size");
_Static_assert(CRYPTO_PUBLICKEYBYTES == 113527 * 52 + 1, "public key: 113527 entries + 1 byte");
_Static_assert(CRYPTO_BYTES == 52 + 15 + 16, "signature: head, tails, salt");

static int failures = 0;

static void check(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

static void seed_with(unsigned char first) {
  unsigned char entropy[48];
  /* Seeds 0 and 1 give 0..47 and 1..48, so they differ at every position. */
  for (int i = 0; i < 48; ++i) entropy[i] = (unsigned char)(first + i);
  randombytes_init(entropy, NULL, 256);
}

static void generator_checks(void) {
  unsigned char a[40], b[40];
  seed_with(0);
  check(randombytes(a, sizeof a) == 0, "randombytes returns 0");
  seed_with(0);
  randombytes(b, sizeof b);
  check(memcmp(a, b, sizeof a) == 0, "same seed, same bytes");
  seed_with(1);
  randombytes(b, sizeof b);
  check(memcmp(a, b, sizeof a) != 0, "other seed, other bytes");
}

static void round_trip(void) {
  static const unsigned char msg[] = "a message signed from C";
  /* Drops the terminating NUL: 23 bytes are signed, and smlen must come out as 23 + 83 = 106. */
  const unsigned long long mlen = sizeof msg - 1;
  unsigned char* pk = malloc(CRYPTO_PUBLICKEYBYTES);
  unsigned char* sk = malloc(CRYPTO_SECRETKEYBYTES);
  unsigned char sm[sizeof msg - 1 + CRYPTO_BYTES];
  unsigned char m[sizeof sm];
  unsigned long long smlen = 0, m2len = 0;
  /* One buffer may have been allocated when the other was not; free(NULL) does nothing, so both
     are released here. */
  if (pk == NULL || sk == NULL) {
    check(0, "allocate the key buffers");
    free(pk);
    free(sk);
    return;
  }
  seed_with(7);
  check(crypto_sign_keypair(pk, sk) == 0, "crypto_sign_keypair returns 0");
  check(crypto_sign(sm, &smlen, msg, mlen, sk) == 0, "crypto_sign returns 0");
  check(smlen == mlen + CRYPTO_BYTES, "smlen = mlen + CRYPTO_BYTES");
  check(memcmp(sm, msg, mlen) == 0, "signed message starts with the message");
  check(crypto_sign_open(m, &m2len, sm, smlen, pk) == 0, "crypto_sign_open accepts");
  check(m2len == mlen && memcmp(m, msg, mlen) == 0, "crypto_sign_open gives the message back");
  /* The salt is the last 16 bytes, so index 105 of 106 lies in it and the message itself stays
     intact. */
  sm[smlen - 1] ^= 1; /* a salt bit */
  check(crypto_sign_open(m, &m2len, sm, smlen, pk) != 0, "a changed salt is rejected");
  free(pk);
  free(sk);
}

int main(void) {
  check(strcmp(CRYPTO_ALGNAME, "ZOR(2^448,D513,V28,A32,K2)") == 0, "CRYPTO_ALGNAME");
  generator_checks();
  round_trip();
  if (failures != 0) return 1;
  printf("c_api_test: all checks passed\n");
  return 0;
}
