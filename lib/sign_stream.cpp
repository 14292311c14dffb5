// Detached signatures and the streaming calls: the signature part of the
// standard interface, over a message given whole or in pieces.
//
// The running digest is OpenSSL's SHA512_CTX copied into the caller's
// zor_sign_state, which keeps the state a plain value (no heap block, no
// release call). The low-level calls are deprecated in OpenSSL 3.0 but are
// the allocation-free ones; the suppression is limited to this file.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include <openssl/sha.h>

#include <array>
#include <cstring>

#include "attest.h"
#include "ct.h"
#include "digest.h"
#include "params.h"
#include "rng.h"
#include "sign.h"

using namespace zor;

namespace {

static_assert(ZOR_HASH_BYTES == SHA512_DIGEST_LENGTH, "the message digest is one SHA-512");

// Word 0 marks a started state; the hash context follows it.
constexpr unsigned long long kStarted = 0x7a6f722d73747265ull;  // "zor-stre"
constexpr size_t kCtxOffset = sizeof(unsigned long long);
static_assert(kCtxOffset + sizeof(SHA512_CTX) <= sizeof(zor_sign_state),
              "zor_sign_state holds a SHA-512 context");

bool started(const zor_sign_state* state) {
  return state->opaque[0] == kStarted;
}

void load(SHA512_CTX* ctx, const zor_sign_state* state) {
  memcpy(ctx, reinterpret_cast<const unsigned char*>(state) + kCtxOffset, sizeof *ctx);
}

void store(zor_sign_state* state, const SHA512_CTX* ctx) {
  memcpy(reinterpret_cast<unsigned char*>(state) + kCtxOffset, ctx, sizeof *ctx);
}

void check(int sha_result) {
  if (sha_result != 1) handleErrors();  // no digest: nothing may go on
}

// finish writes the message digest of a started |state| and wipes the state;
// false (digest untouched) for a wiped one.
bool finish(unsigned char digest[ZOR_HASH_BYTES], zor_sign_state* state) {
  if (!started(state)) return false;
  SHA512_CTX ctx;
  load(&ctx, state);
  ct::secure_zero(state, sizeof *state);
  std::array<unsigned char, SHA512_DIGEST_LENGTH> d;
  check(SHA512_Final(d.data(), &ctx));
  ct::secure_zero(&ctx, sizeof ctx);
  sha2_chain_expand(digest, ZOR_HASH_BYTES, d.data());
  return true;
}

// sign_digest signs a message digest; the signature is cleared on failure.
int sign_digest(unsigned char* sig, unsigned long long* siglen, const unsigned char* sk,
                const unsigned char digest[ZOR_HASH_BYTES]) {
  *siglen = 0;
  if (!zor_sign_salt(sig, sk, digest)) return -1;  // leaves |sig| zero
  *siglen = ZOR_SIGNATURE_BYTES;
  return 0;
}

}  // namespace

int zor_sign_detached(unsigned char* sig, unsigned long long* siglen, const unsigned char* m,
                      unsigned long long mlen, const unsigned char* sk) {
  unsigned char digest[ZOR_HASH_BYTES];
  sha2_chain_msg(digest, ZOR_HASH_BYTES, m, mlen);
  return sign_digest(sig, siglen, sk, digest);
}

int zor_verify_detached(const unsigned char* sig, const unsigned char* m, unsigned long long mlen,
                        const unsigned char* pk) {
  unsigned char digest[ZOR_HASH_BYTES];
  sha2_chain_msg(digest, ZOR_HASH_BYTES, m, mlen);
  return zor_verify_salt(pk, sig, digest) ? 0 : -1;
}

int zor_sign_init(zor_sign_state* state) {
  SHA512_CTX ctx;
  check(SHA512_Init(&ctx));
  memset(state, 0, sizeof *state);
  state->opaque[0] = kStarted;
  store(state, &ctx);
  return 0;
}

int zor_sign_update(zor_sign_state* state, const unsigned char* m, unsigned long long mlen) {
  if (!started(state)) return -1;
  if (mlen == 0) return 0;  // m may be null
  SHA512_CTX ctx;
  load(&ctx, state);
  check(SHA512_Update(&ctx, m, mlen));
  store(state, &ctx);
  ct::secure_zero(&ctx, sizeof ctx);
  return 0;
}

int zor_sign_final_create(zor_sign_state* state, unsigned char* sig, unsigned long long* siglen,
                          const unsigned char* sk) {
  unsigned char digest[ZOR_HASH_BYTES];
  if (!finish(digest, state)) {
    *siglen = 0;
    memset(sig, 0, ZOR_SIGNATURE_BYTES);
    return -1;
  }
  return sign_digest(sig, siglen, sk, digest);
}

int zor_sign_final_verify(zor_sign_state* state, const unsigned char* sig,
                          const unsigned char* pk) {
  unsigned char digest[ZOR_HASH_BYTES];
  if (!finish(digest, state)) return -1;
  return zor_verify_salt(pk, sig, digest) ? 0 : -1;
}

void zor_sign_state_clear(zor_sign_state* state) {
  ct::secure_zero(state, sizeof *state);
}
