/* AES-256 CTR_DRBG (SP 800-90A, no derivation function) and a counter-mode
 * seed expander: the generator state and the pieces behind the two public
 * calls of <zor/rng.h>. Internal to the library (C++, namespace zor). */
#ifndef ZOR_INTERNAL_RNG_H
#define ZOR_INTERNAL_RNG_H

#include <zor/rng.h>

namespace zor {

typedef struct {
  unsigned char Key[32];
  unsigned char V[16];
  int reseed_counter;
} drbg_state;

typedef struct {
  unsigned char buffer[16];     /* most recent keystream block */
  int buffer_pos;               /* next unused byte of buffer; 16 = used up */
  unsigned long long remaining; /* bytes that may still be requested */
  unsigned char key[32];
  unsigned char ctr[16]; /* diversifier, max length (BE32), block counter (BE32) */
} seedexpander_state;

/* The process-wide generator state, zero until randombytes_init. */
extern drbg_state DRBG_ctx;

void AES256_CTR_DRBG_Update(const unsigned char* provided_data, unsigned char* Key,
                            unsigned char* V);
void AES256_ECB(const unsigned char* key, const unsigned char* ctr, unsigned char* buffer);
int seedexpander_init(seedexpander_state* ctx, const unsigned char* seed,
                      const unsigned char* diversifier, unsigned long long maxlen);
int seedexpander(seedexpander_state* ctx, unsigned char* x, unsigned long long xlen);
/* handleErrors prints the crypto library's error queue to stderr and aborts. */
void handleErrors(void) __attribute__((noreturn));

}  // namespace zor

#endif
