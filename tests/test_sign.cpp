// Salted signing and the standard interface: round trips, the random bytes
// a signature draws, the attempt bound and keys that cannot sign.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "attest.h"
#include "digest.h"
#include "entropy.h"
#include "key_fixtures.h"
#include "params.h"
#include "sign.h"
#include "zor.h"

using namespace zor;

namespace {

using Bytes = std::vector<unsigned char>;

using zor_test::KeyPair;
using zor_test::seed_with;

const KeyPair& key_pair() {
  return zor_test::seeded_key_pair(1);
}

// recorded returns the bytes drawn since recording started.
Bytes recorded() {
  unsigned char* p = nullptr;
  const int n = prng_dump(&p);
  return n > 0 ? Bytes(p, p + n) : Bytes();
}

// Signed messages of several lengths open again under the matching key and
// give back the message; the signature is the last 83 bytes.
TEST(CryptoSign, RoundTripOverLengths) {
  const KeyPair& k = key_pair();
  seed_with(2);
  for (size_t len : {size_t{0}, size_t{1}, size_t{1000}}) {
    Bytes m(len);
    for (size_t i = 0; i < len; i++) m[i] = static_cast<unsigned char>(i * 7);
    Bytes sm(len + ZOR_SIGNATURE_BYTES), out(len + ZOR_SIGNATURE_BYTES, 0xee);
    unsigned long long smlen = 0, mlen = 0;
    ASSERT_EQ(crypto_sign(sm.data(), &smlen, m.data(), len, k.sk.data()), 0);
    EXPECT_EQ(smlen, len + ZOR_SIGNATURE_BYTES);
    EXPECT_TRUE(std::equal(m.begin(), m.end(), sm.begin()));
    ASSERT_EQ(crypto_sign_open(out.data(), &mlen, sm.data(), smlen, k.pk.data()), 0) << len;
    EXPECT_EQ(mlen, len);
    EXPECT_TRUE(std::equal(m.begin(), m.end(), out.begin()));
    sm[len + ZOR_SIGNATURE_BYTES - 1] ^= 1;  // a salt bit
    EXPECT_EQ(crypto_sign_open(out.data(), &mlen, sm.data(), smlen, k.pk.data()), -1);
  }
}

// Bits 476-479 of each row of S^-1 are filler: a key with them set is the
// same key, and signs what verifies under its public key. An inverse image
// then has its filler bits set whenever an odd number of rows is added, so
// a few signatures make sure some stage-2 tail carries them.
TEST(CryptoSign, FillerBitsOfTheSecretKeyDoNotMatter) {
  const KeyPair& k = key_pair();
  Bytes sk = k.sk;
  for (unsigned row = 0; row < ZOR_PUB_N; ++row)
    sk[ZOR_SK_S_MAT + row * ZOR_PUB_N_BYTES + ZOR_PUB_N_BYTES - 1] |= 0xf0;
  for (unsigned char first = 4; first < 8; ++first) {
    seed_with(first);
    const unsigned char m[5] = {'f', 'i', 'l', 'l', first};
    Bytes sm(sizeof m + ZOR_SIGNATURE_BYTES), out(sm.size());
    unsigned long long smlen = 0, mlen = 0;
    ASSERT_EQ(crypto_sign(sm.data(), &smlen, m, sizeof m, sk.data()), 0) << int(first);
    EXPECT_EQ(crypto_sign_open(out.data(), &mlen, sm.data(), smlen, k.pk.data()), 0);
  }
}

// A seeded signature draws the minus and vinegar values, then one salt per
// attempt; the last salt is the signature's, and a rerun repeats it.
TEST(CryptoSign, SeededDrawsAndRepeats) {
  const KeyPair& k = key_pair();
  const unsigned char m[3] = {'a', 'b', 'c'};
  Bytes first, second;
  for (Bytes* out : {&first, &second}) {
    seed_with(3);
    prng_dump_set(1);
    const size_t before = recorded().size();
    Bytes sm(sizeof m + ZOR_SIGNATURE_BYTES);
    unsigned long long smlen = 0;
    ASSERT_EQ(crypto_sign(sm.data(), &smlen, m, sizeof m, k.sk.data()), 0);
    const Bytes all = recorded();
    const Bytes drawn(all.begin() + before, all.end());
    ASSERT_GE(drawn.size(), 24u);
    EXPECT_EQ((drawn.size() - 8) % 16, 0u);
    EXPECT_TRUE(std::equal(drawn.end() - 16, drawn.end(), sm.end() - 16)) << "salt is last draw";
    *out = sm;
  }
  EXPECT_EQ(first, second);
}

// The unsalted variant chains the same two inversions straight from the
// digest and verifies with zor_verify.
TEST(ZorSign, UnsaltedVerifies) {
  const KeyPair& k = key_pair();
  seed_with(4);
  unsigned char digest[ZOR_HASH_BYTES];
  const unsigned char m[1] = {42};
  sha2_chain_msg(digest, sizeof digest, m, sizeof m);
  unsigned char sig[ZOR_SIGNATURE_BYTES] = {0};
  ASSERT_EQ(zor_sign(sig, k.sk.data(), digest), 1);
  EXPECT_EQ(zor_verify(k.pk.data(), sig, digest), 1);
  digest[0] ^= 1;
  EXPECT_EQ(zor_verify(k.pk.data(), sig, digest), 0);
}

// A key whose central polynomial is c * X^513 alone: X^513 = a has 0 or 3
// roots (gcd(513, 2^448 - 1) = 3), so no attempt can succeed.
Bytes never_unique_key() {
  Bytes sk = key_pair().sk;
  std::memset(sk.data() + ZOR_SK_F_FIXED, 0, ZOR_SK_CPOLY_BYTES);
  sk[ZOR_SK_F_FIXED + 45 * ZOR_EXT_BYTES] = 1;  // the X^513 coefficient
  return sk;
}

TEST(ZorSignSalt, AttemptsAreBounded) {
  const Bytes sk = never_unique_key();
  ASSERT_EQ(zor_sk_can_sign(sk.data()), 1);
  seed_with(5);
  prng_dump_set(1);
  const size_t before = recorded().size();
  unsigned char digest[ZOR_HASH_BYTES] = {7};
  unsigned char sig[ZOR_SIGNATURE_BYTES];
  std::memset(sig, 0xcc, sizeof sig);
  EXPECT_EQ(zor_sign_salt_tries(sig, sk.data(), digest, 3), 0);
  EXPECT_EQ(recorded().size() - before, 8u + 3 * 16) << "minus, vinegar and three salts";
  EXPECT_EQ(Bytes(sig, sig + sizeof sig), Bytes(sizeof sig, 0)) << "no partial signature";
}

// A key without its leading coefficient is refused before any draw, and
// crypto_sign reports the failure.
TEST(ZorSignSalt, KeyWithoutLeadingCoefficientIsRefused) {
  const Bytes sk(ZOR_SECRETKEY_BYTES, 0);
  EXPECT_EQ(zor_sk_can_sign(sk.data()), 0);
  seed_with(6);
  prng_dump_set(1);
  const size_t before = recorded().size();
  const unsigned char m[2] = {1, 2};
  Bytes sm(sizeof m + ZOR_SIGNATURE_BYTES);
  unsigned long long smlen = 0;
  EXPECT_EQ(crypto_sign(sm.data(), &smlen, m, sizeof m, sk.data()), -1);
  EXPECT_EQ(recorded().size(), before);
}

}  // namespace
