// Detached and streaming signatures: the same signature bytes as the signed
// message of crypto_sign from one generator state, whatever the pieces the
// message arrives in, and the verdicts of both verifying calls.
#include <gtest/gtest.h>
#include <zor/api.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "key_fixtures.h"

namespace {

using Bytes = std::vector<unsigned char>;
using zor_test::KeyPair;
using zor_test::seed_with;

// Seeds under which the signature of the long message, and of the empty
// one, succeeds at the first salt: each signature here costs one attempt
// (a sanitizer build runs them a hundred times slower).
constexpr unsigned char kSeed = 3;
constexpr unsigned char kEmptySeed = 6;
constexpr size_t kMiB = size_t{1} << 20;

const KeyPair& key_pair() {
  return zor_test::seeded_key_pair(1);
}

// reseed puts the generator in the state every signature here starts from;
// the key pair is made first, since making it seeds the generator too.
void reseed(unsigned char seed = kSeed) {
  key_pair();
  seed_with(seed);
}

// A message longer than two of the largest pieces, with an odd tail.
const Bytes& message() {
  static const Bytes m = [] {
    Bytes b(2 * kMiB + 5);
    for (size_t i = 0; i < b.size(); i++) b[i] = static_cast<unsigned char>(i * 31 + (i >> 11));
    return b;
  }();
  return m;
}

// The signature crypto_sign appends, from the generator state kSeed.
const Bytes& signed_tail() {
  static const Bytes tail = [] {
    const Bytes& m = message();
    Bytes sm(m.size() + ZOR_SIGNATURE_BYTES);
    unsigned long long smlen = 0;
    reseed();
    EXPECT_EQ(crypto_sign(sm.data(), &smlen, m.data(), m.size(), key_pair().sk.data()), 0);
    return Bytes(sm.end() - ZOR_SIGNATURE_BYTES, sm.end());
  }();
  return tail;
}

Bytes sign_detached(const Bytes& m) {
  Bytes sig(ZOR_SIGNATURE_BYTES);
  unsigned long long siglen = 0;
  reseed();
  EXPECT_EQ(zor_sign_detached(sig.data(), &siglen, m.data(), m.size(), key_pair().sk.data()), 0);
  EXPECT_EQ(siglen, unsigned{ZOR_SIGNATURE_BYTES});
  return sig;
}

// feed gives |m| to a started |state| in pieces whose sizes cycle through
// |pieces| (a 0 is an empty update).
void feed(zor_sign_state* state, const Bytes& m, const std::vector<size_t>& pieces) {
  size_t at = 0;
  for (size_t i = 0; at < m.size(); i = (i + 1) % pieces.size()) {
    const size_t n = std::min(pieces[i], m.size() - at);
    ASSERT_EQ(zor_sign_update(state, n == 0 ? nullptr : m.data() + at, n), 0);
    at += n;
  }
}

Bytes sign_streamed(const Bytes& m, const std::vector<size_t>& pieces) {
  zor_sign_state state;
  EXPECT_EQ(zor_sign_init(&state), 0);
  feed(&state, m, pieces);
  Bytes sig(ZOR_SIGNATURE_BYTES);
  unsigned long long siglen = 0;
  reseed();
  EXPECT_EQ(zor_sign_final_create(&state, sig.data(), &siglen, key_pair().sk.data()), 0);
  EXPECT_EQ(siglen, unsigned{ZOR_SIGNATURE_BYTES});
  return sig;
}

int verify_streamed(const Bytes& sig, const Bytes& m) {
  zor_sign_state state;
  EXPECT_EQ(zor_sign_init(&state), 0);
  feed(&state, m, {7, kMiB});
  return zor_sign_final_verify(&state, sig.data(), key_pair().pk.data());
}

TEST(Detached, EqualsTheTailOfTheSignedMessage) {
  EXPECT_EQ(sign_detached(message()), signed_tail());
}

TEST(Detached, StreamedInAnyPiecesEqualsDetached) {
  const std::vector<std::vector<size_t>> schedules = {
      {1}, {7}, {kMiB}, {0, 1, 7, kMiB}, {kMiB, 0, 7}};
  for (const auto& pieces : schedules) {
    SCOPED_TRACE(::testing::Message()
                 << "first piece " << pieces[0] << ", " << pieces.size() << " sizes");
    EXPECT_EQ(sign_streamed(message(), pieces), signed_tail());
  }
}

// Both verifying calls accept the signature and reject it after any one of
// a flipped bit in the head, a tail, the salt, or a changed message byte.
TEST(Detached, VerifyAcceptsAndRejects) {
  const Bytes& sig = signed_tail();
  const Bytes& m = message();
  const unsigned char* pk = key_pair().pk.data();
  EXPECT_EQ(zor_verify_detached(sig.data(), m.data(), m.size(), pk), 0);
  EXPECT_EQ(verify_streamed(sig, m), 0);
  for (size_t byte : {size_t{0}, size_t{60}, size_t{ZOR_SIGNATURE_BYTES - 1}}) {
    Bytes bad = sig;
    bad[byte] ^= 0x10;
    EXPECT_EQ(zor_verify_detached(bad.data(), m.data(), m.size(), pk), -1) << byte;
    EXPECT_EQ(verify_streamed(bad, m), -1) << byte;
  }
  for (size_t at : {size_t{0}, kMiB, m.size() - 1}) {
    Bytes changed = m;
    changed[at] ^= 1;
    EXPECT_EQ(zor_verify_detached(sig.data(), changed.data(), changed.size(), pk), -1) << at;
    EXPECT_EQ(verify_streamed(sig, changed), -1) << at;
  }
  Bytes shorter(m.begin(), m.end() - 1);
  EXPECT_EQ(zor_verify_detached(sig.data(), shorter.data(), shorter.size(), pk), -1);
}

// The empty message: no pointer at all, streamed with no update, signed the
// same as by crypto_sign.
TEST(Detached, EmptyMessage) {
  unsigned char sm[ZOR_SIGNATURE_BYTES];
  unsigned long long smlen = 0, siglen = 0;
  reseed(kEmptySeed);
  ASSERT_EQ(crypto_sign(sm, &smlen, nullptr, 0, key_pair().sk.data()), 0);
  const Bytes want(sm, sm + sizeof sm);
  Bytes sig(ZOR_SIGNATURE_BYTES);
  reseed(kEmptySeed);
  ASSERT_EQ(zor_sign_detached(sig.data(), &siglen, nullptr, 0, key_pair().sk.data()), 0);
  EXPECT_EQ(sig, want);
  zor_sign_state state;
  ASSERT_EQ(zor_sign_init(&state), 0);
  reseed(kEmptySeed);
  ASSERT_EQ(zor_sign_final_create(&state, sig.data(), &siglen, key_pair().sk.data()), 0);
  EXPECT_EQ(sig, want);
  EXPECT_EQ(zor_verify_detached(sig.data(), nullptr, 0, key_pair().pk.data()), 0);
}

// A final call and zor_sign_state_clear leave no digest behind: the state
// is all zero and refuses further use until started again.
TEST(Detached, FinishedStateIsWipedAndRefused) {
  const Bytes zeros(sizeof(zor_sign_state), 0);
  const auto bytes_of = [](const zor_sign_state& s) {
    const auto* p = reinterpret_cast<const unsigned char*>(&s);
    return Bytes(p, p + sizeof s);
  };
  const unsigned char piece[3] = {1, 2, 3};
  zor_sign_state state;
  ASSERT_EQ(zor_sign_init(&state), 0);
  ASSERT_EQ(zor_sign_update(&state, piece, sizeof piece), 0);
  zor_sign_state_clear(&state);
  EXPECT_EQ(bytes_of(state), zeros);
  EXPECT_EQ(zor_sign_update(&state, piece, sizeof piece), -1);
  EXPECT_EQ(zor_sign_final_verify(&state, signed_tail().data(), key_pair().pk.data()), -1);

  Bytes sig(ZOR_SIGNATURE_BYTES, 0xaa);
  unsigned long long siglen = 99;
  EXPECT_EQ(zor_sign_final_create(&state, sig.data(), &siglen, key_pair().sk.data()), -1);
  EXPECT_EQ(siglen, 0u);
  EXPECT_EQ(sig, Bytes(ZOR_SIGNATURE_BYTES, 0));

  ASSERT_EQ(zor_sign_init(&state), 0);
  EXPECT_EQ(zor_sign_final_verify(&state, signed_tail().data(), key_pair().pk.data()), -1);
  EXPECT_EQ(bytes_of(state), zeros) << "a failed verdict wipes too";
}

// A key that cannot sign: both signing forms fail with *siglen 0 and no
// signature bytes, and the state is wiped all the same.
TEST(Detached, KeyThatCannotSign) {
  const Bytes sk(ZOR_SECRETKEY_BYTES, 0);
  const unsigned char m[2] = {1, 2};
  Bytes sig(ZOR_SIGNATURE_BYTES, 0xaa);
  unsigned long long siglen = 99;
  EXPECT_EQ(zor_sign_detached(sig.data(), &siglen, m, sizeof m, sk.data()), -1);
  EXPECT_EQ(siglen, 0u);
  EXPECT_EQ(sig, Bytes(ZOR_SIGNATURE_BYTES, 0));
  zor_sign_state state;
  ASSERT_EQ(zor_sign_init(&state), 0);
  ASSERT_EQ(zor_sign_update(&state, m, sizeof m), 0);
  sig.assign(ZOR_SIGNATURE_BYTES, 0xaa);
  siglen = 99;
  EXPECT_EQ(zor_sign_final_create(&state, sig.data(), &siglen, sk.data()), -1);
  EXPECT_EQ(siglen, 0u);
  EXPECT_EQ(sig, Bytes(ZOR_SIGNATURE_BYTES, 0));
  EXPECT_EQ(zor_sign_update(&state, m, sizeof m), -1);
}

}  // namespace
