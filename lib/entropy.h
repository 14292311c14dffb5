// The program random source: every random byte of key generation and signing
// comes from prng_bytes.
#pragma once
#include <cstdint>

#include "rng.h"

// Sources that prng_select_source can choose; the programs keep the default.
namespace zor {

enum prng_source : unsigned {
  PRNG_SOURCE_DRBG = 0,     // AES-256 CTR_DRBG (default)
  PRNG_SOURCE_USER = 1,     // bytes loaded with userrand_source_file, cyclically
  PRNG_SOURCE_LIBRARY = 2,  // the crypto library's generator (FIPS where available)
};

// prng_select_source picks the generator of prng_bytes, prng_seed and
// prng_seed_file (a prng_source value; anything else means the CTR_DRBG).
void prng_select_source(unsigned source);
// prng_seed instantiates the CTR_DRBG from the first 48 bytes of |seed|
// (|len| bytes, zero-padded when shorter), or feeds all |len| bytes to the
// library generator when that is the source.
void prng_seed(const unsigned char* seed, unsigned len);
// prng_seed_file seeds as prng_seed does from up to 32 bytes: from the
// library generator for "/dev/random" when it is seeded, else read from
// |path|. Returns 0, or -1 (source unchanged) when no bytes could be had.
int prng_seed_file(const char* path);
// prng_bytes fills the |n| bytes of |out| from the selected generator and,
// while recording is on, appends them to the record. It cannot fail towards
// the caller: a failing crypto library aborts the process.
void prng_bytes(unsigned char* out, unsigned n);
// prng_dump_set switches the record of delivered bytes on (non-zero) or off.
void prng_dump_set(int flag);
// prng_dump stores in *where the record (owned by this module, null before
// the first recorded byte) and returns the number of bytes recorded, or -1
// once the record failed to grow: it misses bytes from there on (the draws
// themselves went on), and stays failed for the life of the process.
int prng_dump(unsigned char** where);
// prng_expand_buffer grows the record by 524,288 bytes and returns it, or
// null when that fails (the record has then failed, as above).
unsigned char* prng_expand_buffer(void);

// userrand_source_file loads up to 524,288 bytes of user randomness from
// |path| and reports the progress line ("/dev/random" loads nothing). Returns
// 0, or -1 when the file cannot be opened.
int userrand_source_file(const char* path);
// userrand_bytes fills |out| with |n| bytes of the loaded randomness, used
// cyclically (the library generator when none is loaded), and keeps the last
// 524,288 delivered bytes in a ring.
void userrand_bytes(unsigned char* out, unsigned n);
// userrand_dump_generated copies at most |max| bytes of the ring, from its
// start up to the ring position, into |out| and returns the count.
int userrand_dump_generated(unsigned char* out, int max);
// userrand_buffer_for_test gives the loaded (0) or the delivered (1) user
// randomness buffer of 524,288 bytes, for tests that check their wiping.
const unsigned char* userrand_buffer_for_test(int which);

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
  bool record_failed;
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

}  // namespace zor
