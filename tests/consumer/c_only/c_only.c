/* A C caller of the detached and streaming calls: a message signed in
 * pieces gives the signature that zor_sign_detached and crypto_sign give
 * from the same generator state, and both verifiers accept it. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zor/api.h>
#include <zor/rng.h>

/* Signs one message by three routes and compares the signatures byte for byte, then verifies by
   two. seed() returns the generator to one fixed state before key generation and before each
   signing call; without that the signatures could differ. check() stops at the first step that
   fails, and its result becomes the exit status. */
static void seed(void) {
  unsigned char entropy[48] = {3};
  randombytes_init(entropy, NULL, 256);
}

static int fail(const char* what) {
  fprintf(stderr, "zor_c_only: %s\n", what);
  return 1;
}

static int check(const unsigned char* pk, const unsigned char* sk) {
  static const char msg[] = "a message signed from a C-only project, in pieces";
  const unsigned long long mlen = sizeof msg - 1;
  unsigned char sm[sizeof msg - 1 + CRYPTO_BYTES];
  unsigned char detached[CRYPTO_BYTES], streamed[CRYPTO_BYTES];
  unsigned long long smlen = 0, siglen = 0;
  zor_sign_state state;
  seed();
  if (crypto_sign(sm, &smlen, (const unsigned char*)msg, mlen, sk) != 0) return fail("crypto_sign");
  seed();
  if (zor_sign_detached(detached, &siglen, (const unsigned char*)msg, mlen, sk) != 0 ||
      siglen != CRYPTO_BYTES)
    return fail("zor_sign_detached");
  /* The signed message is the text followed by the signature, so the signature starts at offset
     mlen. */
  if (memcmp(detached, sm + mlen, CRYPTO_BYTES) != 0) return fail("detached != crypto_sign");
  zor_sign_init(&state);
  zor_sign_update(&state, (const unsigned char*)msg, 10);
  /* An empty piece with a null pointer must not change the result; the 49 bytes go in as 10 + 0 +
     39. */
  zor_sign_update(&state, NULL, 0);
  zor_sign_update(&state, (const unsigned char*)msg + 10, mlen - 10);
  seed();
  if (zor_sign_final_create(&state, streamed, &siglen, sk) != 0) return fail("final_create");
  if (memcmp(streamed, detached, CRYPTO_BYTES) != 0) return fail("streamed != detached");
  if (zor_verify_detached(streamed, (const unsigned char*)msg, mlen, pk) != 0)
    return fail("zor_verify_detached rejects");
  /* The state was used up by signing, so it is started afresh; the message now goes in whole,
     which also shows that the split does not matter. */
  zor_sign_init(&state);
  zor_sign_update(&state, (const unsigned char*)msg, mlen);
  if (zor_sign_final_verify(&state, streamed, pk) != 0) return fail("final_verify rejects");
  streamed[0] ^= 1;
  /* Requires exactly -1, not just any nonzero value. */
  if (zor_verify_detached(streamed, (const unsigned char*)msg, mlen, pk) != -1)
    return fail("a flipped bit is accepted");
  return 0;
}

int main(void) {
  unsigned char* pk = malloc(CRYPTO_PUBLICKEYBYTES);
  unsigned char* sk = malloc(CRYPTO_SECRETKEYBYTES);
  int rc = 1;
  seed();
  /* Each branch sets rc and falls through to the same two frees, whichever step failed. */
  if (pk == NULL || sk == NULL)
    rc = fail("allocate the keys");
  else if (crypto_sign_keypair(pk, sk) != 0)
    rc = fail("crypto_sign_keypair");
  else
    rc = check(pk, sk);
  free(pk);
  free(sk);
  if (rc == 0)
    printf("zor_c_only: zor %s, streamed = detached = crypto_sign, verified\n", ZOR_VERSION);
  return rc;
}
