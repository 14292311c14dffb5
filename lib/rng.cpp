// AES-256 CTR_DRBG without derivation function, and the counter-mode seed
// expander.
//
// The generator's counter blocks V+1, V+2, ... are exactly the keystream
// blocks of AES-256-CTR started at V+1 (the library's counter carries through
// all 128 bits), so a request is served by one keyed CTR context encrypting
// zeros, which is byte-identical to encrypting each incremented V in ECB.
#include "rng.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ct.h"

drbg_state DRBG_ctx;

namespace {

constexpr size_t kBlock = 16;
constexpr size_t kKeyLen = 32;
constexpr size_t kSeedLen = 48;
// Largest piece handed to one EVP_EncryptUpdate (its length is an int).
constexpr uint64_t kChunk = uint64_t{1} << 24;

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

CipherCtx new_ctx() {
  CipherCtx c(EVP_CIPHER_CTX_new());
  if (!c) handleErrors();
  return c;
}

// Adds |n| to the 128-bit big-endian counter |v| (wrapping mod 2^128).
void add_be128(unsigned char* v, uint64_t n) {
  for (int i = 15; i >= 0 && n != 0; --i) {
    uint64_t s = uint64_t{v[i]} + (n & 0xff);
    v[i] = static_cast<unsigned char>(s);
    n = (n >> 8) + (s >> 8);
  }
}

// One AES-256 key, used to produce counter-mode keystream from V+1 onwards.
class CtrStream {
 public:
  explicit CtrStream(const unsigned char* key) : ctx_(new_ctx()) {
    if (EVP_EncryptInit_ex(ctx_.get(), EVP_aes_256_ctr(), nullptr, key, nullptr) != 1)
      handleErrors();
  }

  // Writes the keystream E(V+1) || E(V+2) || ... truncated to |len| bytes
  // into |out| and advances V by the number of blocks touched.
  void generate(unsigned char* out, uint64_t len, unsigned char* v) {
    std::array<unsigned char, kBlock> iv;
    std::memcpy(iv.data(), v, kBlock);
    add_be128(iv.data(), 1);
    if (EVP_EncryptInit_ex(ctx_.get(), nullptr, nullptr, nullptr, iv.data()) != 1) handleErrors();
    for (uint64_t done = 0; done < len;) {
      const int piece = static_cast<int>(std::min(len - done, kChunk));
      std::memset(out + done, 0, static_cast<size_t>(piece));
      int outl = 0;
      if (EVP_EncryptUpdate(ctx_.get(), out + done, &outl, out + done, piece) != 1 || outl != piece)
        handleErrors();
      done += static_cast<uint64_t>(piece);
    }
    add_be128(v, len / kBlock + (len % kBlock != 0));
  }

 private:
  CipherCtx ctx_;
};

// The DRBG update with the cipher already keyed by the current Key.
void update_with(CtrStream& aes, const unsigned char* provided_data, unsigned char* key,
                 unsigned char* v) {
  std::array<unsigned char, kSeedLen> temp;
  aes.generate(temp.data(), temp.size(), v);
  if (provided_data != nullptr)
    for (size_t i = 0; i < kSeedLen; ++i) temp[i] ^= provided_data[i];
  std::memcpy(key, temp.data(), kKeyLen);
  std::memcpy(v, temp.data() + kKeyLen, kBlock);
  ct::secure_zero(temp.data(), temp.size());
}

}  // namespace

extern "C" {

void handleErrors(void) {
  ERR_print_errors_fp(stderr);
  abort();
}

void AES256_ECB(const unsigned char* key, const unsigned char* ctr, unsigned char* buffer) {
  CipherCtx c = new_ctx();
  int len = 0;
  if (EVP_EncryptInit_ex(c.get(), EVP_aes_256_ecb(), nullptr, key, nullptr) != 1) handleErrors();
  if (EVP_EncryptUpdate(c.get(), buffer, &len, ctr, static_cast<int>(kBlock)) != 1) handleErrors();
}

void AES256_CTR_DRBG_Update(const unsigned char* provided_data, unsigned char* Key,
                            unsigned char* V) {
  CtrStream aes(Key);
  update_with(aes, provided_data, Key, V);
}

void randombytes_init(const unsigned char* entropy_input,
                      const unsigned char* personalization_string, int security_strength) {
  (void)security_strength;
  std::array<unsigned char, kSeedLen> seed_material;
  std::memcpy(seed_material.data(), entropy_input, kSeedLen);
  if (personalization_string != nullptr)
    for (size_t i = 0; i < kSeedLen; ++i) seed_material[i] ^= personalization_string[i];
  std::memset(DRBG_ctx.Key, 0, sizeof DRBG_ctx.Key);
  std::memset(DRBG_ctx.V, 0, sizeof DRBG_ctx.V);
  AES256_CTR_DRBG_Update(seed_material.data(), DRBG_ctx.Key, DRBG_ctx.V);
  DRBG_ctx.reseed_counter = 1;
  ct::secure_zero(seed_material.data(), seed_material.size());
}

int randombytes(unsigned char* x, unsigned long long xlen) {
  // Generation and the closing update both run under the Key in force at
  // the start of the request, so one keyed context serves the whole call.
  CtrStream aes(DRBG_ctx.Key);
  aes.generate(x, xlen, DRBG_ctx.V);
  update_with(aes, nullptr, DRBG_ctx.Key, DRBG_ctx.V);
  DRBG_ctx.reseed_counter++;
  return 0;
}

int seedexpander_init(seedexpander_state* ctx, const unsigned char* seed,
                      const unsigned char* diversifier, unsigned long long maxlen) {
  if (maxlen >= 0x100000000ULL) return -1;
  ctx->remaining = maxlen;
  std::memcpy(ctx->key, seed, sizeof ctx->key);
  std::memcpy(ctx->ctr, diversifier, 8);
  for (int i = 0; i < 4; ++i) ctx->ctr[8 + i] = static_cast<unsigned char>(maxlen >> (24 - 8 * i));
  std::memset(ctx->ctr + 12, 0, 4);
  std::memset(ctx->buffer, 0, sizeof ctx->buffer);
  ctx->buffer_pos = 16;
  return 0;
}

int seedexpander(seedexpander_state* ctx, unsigned char* x, unsigned long long xlen) {
  if (x == nullptr) return -2;
  if (xlen >= ctx->remaining) return -3;
  ctx->remaining -= xlen;
  while (xlen > 0) {
    const unsigned long long avail = 16 - static_cast<unsigned>(ctx->buffer_pos);
    if (xlen <= avail) {
      std::memcpy(x, ctx->buffer + ctx->buffer_pos, xlen);
      ctx->buffer_pos += static_cast<int>(xlen);
      return 0;
    }
    std::memcpy(x, ctx->buffer + ctx->buffer_pos, avail);
    x += avail;
    xlen -= avail;
    AES256_ECB(ctx->key, ctx->ctr, ctx->buffer);
    ctx->buffer_pos = 0;
    // The block counter in bytes 12..15 wraps without touching byte 11.
    for (int i = 15; i >= 12; --i)
      if (++ctx->ctr[i] != 0) break;
  }
  return 0;
}

}  // extern "C"
