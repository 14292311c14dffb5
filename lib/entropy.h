// The program random source: every random byte of key generation and signing
// comes from prng_bytes.
#pragma once

// Sources that prng_select_source can choose; the programs keep the default.
namespace zor {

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

}  // namespace zor
