// The program random source: every random byte of key generation and signing
// comes from prng_bytes.
#pragma once
#include <cstdint>

#include "rng.h"

// Sources that prng_select_source can choose; the programs keep the default.
enum prng_source : unsigned {
  PRNG_SOURCE_DRBG = 0,     // AES-256 CTR_DRBG (default)
  PRNG_SOURCE_USER = 1,     // bytes loaded with userrand_source_file, cyclically
  PRNG_SOURCE_LIBRARY = 2,  // the crypto library's generator (FIPS where available)
};

void prng_select_source(unsigned source);
void prng_seed(const unsigned char* seed, unsigned len);
int prng_seed_file(const char* path);
void prng_bytes(unsigned char* out, unsigned n);
void prng_dump_set(int flag);
int prng_dump(unsigned char** where);
unsigned char* prng_expand_buffer(void);

int userrand_source_file(const char* path);
void userrand_bytes(unsigned char* out, unsigned n);
int userrand_dump_generated(unsigned char* out, int max);

// prng_bytes_held is prng_bytes for a caller that holds the generator's lock
// (rng_lock.h).
void prng_bytes_held(unsigned char* out, unsigned n);

// A mark is the random source's state at one point: the generator, the
// position of the user randomness and the record. The signer draws salts
// ahead on worker threads and then takes the source back to the mark right
// after the salt that won, so that every later byte, and the record, are
// those of a one-thread run. All of these need the generator's lock held.
struct prng_mark {
  drbg_state drbg;
  uint64_t user_total;  // user bytes delivered so far
  uint32_t ring_pos;    // n_generated
  uint32_t record_count;
  uint32_t record_capacity;
};

// prng_can_rewind_held is 1 when the selected source can be taken back to a
// mark: the CTR_DRBG or loaded user randomness, not the library generator.
int prng_can_rewind_held();
// prng_marks_begin_held starts a span of draws that may be rewound, and
// prng_marks_end_held ends it.
void prng_marks_begin_held();
void prng_marks_end_held();
prng_mark prng_mark_held();
// prng_rewind_held takes the source back to |m|, a mark of the current span.
void prng_rewind_held(const prng_mark& m);
