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

/* AES256_CTR_DRBG_Update is the generator's update: three blocks of the
 * counter V under |Key|, XORed with the 48 bytes of |provided_data| when it
 * is not null, become the new Key (32 bytes) and V (16 bytes), in place. */
void AES256_CTR_DRBG_Update(const unsigned char* provided_data, unsigned char* Key,
                            unsigned char* V);
/* AES256_ECB encrypts the 16-byte block |ctr| under the 32-byte |key| into
 * the 16 bytes of |buffer|. */
void AES256_ECB(const unsigned char* key, const unsigned char* ctr, unsigned char* buffer);
/* seedexpander_init sets up |ctx| from a 32-byte |seed| and an 8-byte
 * |diversifier| for at most |maxlen| - 1 bytes in all. Returns 0, or -1 (ctx
 * untouched) when |maxlen| is 2^32 or more. */
int seedexpander_init(seedexpander_state* ctx, const unsigned char* seed,
                      const unsigned char* diversifier, unsigned long long maxlen);
/* seedexpander writes the next |xlen| bytes of the expander's AES-256 counter
 * stream to |x|. Returns 0, -2 when |x| is null or -3 when |xlen| is not
 * below the remaining length; on an error ctx is unchanged. */
int seedexpander(seedexpander_state* ctx, unsigned char* x, unsigned long long xlen);
/* handleErrors prints the crypto library's error queue to stderr and aborts. */
void handleErrors(void) __attribute__((noreturn));

}  // namespace zor

#endif
