// Fuzzes verification with one real key pair, made once from a fixed seed:
// crypto_sign_open on fuzzed signed messages against a plain reference of
// the two-stage check (the public map walked monomial by monomial, digests
// straight from SHA-512), and the fast public map against the plain one at
// the fuzzed 476-bit point, its four filler bits either way.
#include <openssl/sha.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "attest.h"
#include "bytes.h"
#include "entropy.h"
#include "params.h"
#include "sign.h"

using namespace zor;

namespace {

constexpr unsigned char kCanary = 0x5a;
using Vec52 = std::array<unsigned char, ZOR_PUB_M_BYTES>;
std::vector<unsigned char> g_pk(ZOR_PUBLICKEY_BYTES);

void check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "verification mismatch: %s\n", what);
    abort();
  }
}

bool bit(const unsigned char* x, unsigned i) {
  return (x[i / 8] >> (i % 8)) & 1;
}

void xor_entry(Vec52& acc, size_t e) {
  for (unsigned b = 0; b < ZOR_PUB_M_BYTES; b++) acc[b] ^= g_pk[ZOR_PUB_M_BYTES * e + b];
}

// reference_pubmap sums every monomial whose variables are all 1.
Vec52 reference_pubmap(const unsigned char* x) {
  Vec52 acc{};
  for (unsigned i = 0; i < ZOR_PUB_N; i++)
    if (bit(x, i)) xor_entry(acc, i);
  for (unsigned j = 1; j < ZOR_PUB_N; j++)
    for (unsigned i = 0; i < j; i++)
      if (bit(x, i) && bit(x, j)) xor_entry(acc, ZOR_PUB_N + size_t{j} * (j - 1) / 2 + i);
  xor_entry(acc, ZOR_PK_TERMS - 1);
  return acc;
}

// reference_open: digest pieces D1 || D2 are the first 104 bytes of
// H || SHA-512(H), H = SHA-512(SHA-512(message) || salt); the chain runs
// from stage 2 down to stage 1 and must end at zero.
bool reference_open(const unsigned char* sm, size_t smlen) {
  const size_t len = smlen - ZOR_SIGNATURE_BYTES;
  const unsigned char* sig = sm + len;
  unsigned char block[ZOR_HASH_BYTES + ZOR_SALT_BYTES];
  SHA512(sm, len, block);
  memcpy(block + ZOR_HASH_BYTES, sig + ZOR_PUB_M_BYTES + ZOR_TAILS_BYTES, ZOR_SALT_BYTES);
  unsigned char stream[2 * ZOR_HASH_BYTES];
  SHA512(block, sizeof block, stream);
  SHA512(stream, ZOR_HASH_BYTES, stream + ZOR_HASH_BYTES);
  const uint64_t tails[2] = {load_le64(sig + 59) >> 4, load_le64(sig + 52)};

  unsigned char x[ZOR_PUB_N_BYTES];
  memcpy(x, sig, ZOR_PUB_M_BYTES);
  for (int stage = 1; stage >= 0; stage--) {
    for (int b = 0; b < 8; b++)
      x[ZOR_PUB_M_BYTES + b] = static_cast<unsigned char>(tails[stage] >> 8 * b);
    const Vec52 y = reference_pubmap(x);
    for (unsigned b = 0; b < ZOR_PUB_M_BYTES; b++)
      x[b] = y[b] ^ stream[ZOR_PUB_M_BYTES * stage + b];
  }
  for (unsigned b = 0; b < ZOR_PUB_M_BYTES; b++)
    if (x[b] != 0) return false;
  return true;
}

void check_pubmap(const uint8_t* data, size_t size) {
  unsigned char x[ZOR_PUB_N_BYTES] = {};
  memcpy(x, data, size < sizeof x ? size : sizeof x);
  const Vec52 want = reference_pubmap(x);
  for (unsigned filler = 0; filler < 2; filler++) {
    x[ZOR_PUB_N_BYTES - 1] ^= 0xf0;  // bits 476..479 are not variables
    Vec52 got;
    zor_pubmap_eval(got.data(), g_pk.data(), x);
    check(got == want, "public map");
  }
}

void check_open(const uint8_t* data, size_t size) {
  const size_t room = size > ZOR_SIGNATURE_BYTES ? size - ZOR_SIGNATURE_BYTES : 0;
  std::vector<unsigned char> m(room + 16, kCanary);
  unsigned long long mlen = 0x1234;
  const int r = crypto_sign_open(m.data(), &mlen, data, size, g_pk.data());
  for (size_t i = room; i < m.size(); i++) check(m[i] == kCanary, "wrote past the message");
  if (size < ZOR_SIGNATURE_BYTES) {
    check(r == -1, "short signed message accepted");
    check(mlen == 0x1234 && m[0] == kCanary, "short signed message wrote output");
    return;
  }
  check(r == 0 || r == -1, "result");
  if (r == 0) {
    check(mlen == room && (room == 0 || memcmp(m.data(), data, room) == 0), "message copy");
  } else {  // an unverified message is cleared
    bool zero = mlen == 0;
    for (size_t i = 0; i < room; i++) zero = zero && m[i] == 0;
    check(zero, "rejected message left in the output");
  }
  check((r == 0) == reference_open(data, size), "verdict differs from reference");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A fixed seed: the same key in every run, so saved inputs stay meaningful.
  unsigned char seed[48];
  for (int i = 0; i < 48; i++) seed[i] = static_cast<unsigned char>(i);
  prng_seed(seed, sizeof seed);
  std::vector<unsigned char> sk(ZOR_SECRETKEY_BYTES);
  if (crypto_sign_keypair(g_pk.data(), sk.data()) != 0) abort();
  return 0;
}

// Input: a signed message (message || 83-byte signature).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check_pubmap(data, size);
  check_open(data, size);
  return 0;
}
