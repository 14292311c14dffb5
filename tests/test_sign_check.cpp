// The signer's self-check and the failure contract of crypto_sign: a
// signature that does not run back to its digest through the secret map is
// never handed out, and a failed or impossible call leaves no signature and
// no length behind.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "attest.h"
#include "digest.h"
#include "entropy.h"
#include "key_fixtures.h"
#include "params.h"
#include "sign.h"
#include "trapdoor/internal.h"
#include "zor.h"

using namespace zor;

namespace {

using Bytes = std::vector<unsigned char>;

using zor_test::KeyPair;
using zor_test::seed_with;

const KeyPair& key_pair() {
  return zor_test::seeded_key_pair(41);
}

Bytes digest_of(const std::string& msg) {
  Bytes d(ZOR_HASH_BYTES);
  sha2_chain_msg(d.data(), ZOR_HASH_BYTES, reinterpret_cast<const unsigned char*>(msg.data()),
                 msg.size());
  return d;
}

// A sound signature of "message" under the key pair.
struct Signed {
  Bytes digest = digest_of("message");
  Bytes sig = Bytes(ZOR_SIGNATURE_BYTES);
};

const Signed& signed_message() {
  static const Signed s = [] {
    Signed m;
    seed_with(42);
    EXPECT_EQ(zor_sign_salt(m.sig.data(), key_pair().sk.data(), m.digest.data()), 1);
    return m;
  }();
  return s;
}

// make_singular gives the stored n x n matrix at |offset| two equal rows.
void make_singular(Bytes& sk, unsigned offset, unsigned row_bytes) {
  std::memcpy(sk.data() + offset + row_bytes, sk.data() + offset, row_bytes);
}

// A fault planted in one of the check's inputs: a signature bit (head,
// stage-2 tail, stage-1 tail, salt), a digest bit, or a key matrix made
// singular, as a corrupted signer or a damaged key would present it.
struct Fault {
  const char* name;
  std::function<void(Bytes& sig, Bytes& digest, Bytes& sk)> plant;
};

const std::vector<Fault> kFaults = {
    {"head_first_bit", [](Bytes& sig, Bytes&, Bytes&) { sig[0] ^= 1; }},
    {"head_last_byte", [](Bytes& sig, Bytes&, Bytes&) { sig[ZOR_PUB_M_BYTES - 1] ^= 0x80; }},
    {"stage2_tail", [](Bytes& sig, Bytes&, Bytes&) { sig[ZOR_PUB_M_BYTES] ^= 1; }},
    {"stage1_tail_top_bit",  // bit 59 of the stage-1 tail
     [](Bytes& sig, Bytes&, Bytes&) { sig[ZOR_PUB_M_BYTES + ZOR_TAILS_BYTES - 1] ^= 0x80; }},
    {"salt", [](Bytes& sig, Bytes&, Bytes&) { sig[ZOR_SIGNATURE_BYTES - 1] ^= 4; }},
    {"digest", [](Bytes&, Bytes& digest, Bytes&) { digest[17] ^= 2; }},
    {"singular_s_inverse",
     [](Bytes&, Bytes&, Bytes& sk) { make_singular(sk, ZOR_SK_S_MAT, ZOR_PUB_N_BYTES); }},
    {"singular_t_inverse",
     [](Bytes&, Bytes&, Bytes& sk) { make_singular(sk, ZOR_SK_T_MAT, ZOR_EXT_BYTES); }},
};

TEST(SignCheck, SoundSignaturePassesUnchanged) {
  const Signed& s = signed_message();
  Bytes sig = s.sig;
  EXPECT_EQ(zor_sign_check(sig.data(), key_pair().sk.data(), s.digest.data()), 1);
  EXPECT_EQ(sig, s.sig);
  EXPECT_EQ(zor_verify_salt(key_pair().pk.data(), sig.data(), s.digest.data()), 1);
}

void PrintTo(const Fault& f, std::ostream* os) {
  *os << f.name;
}

class SignCheckFault : public testing::TestWithParam<Fault> {};

TEST_P(SignCheckFault, RejectedAndZeroed) {
  Bytes sig = signed_message().sig, digest = signed_message().digest, sk = key_pair().sk;
  GetParam().plant(sig, digest, sk);
  EXPECT_EQ(zor_sign_check(sig.data(), sk.data(), digest.data()), 0);
  EXPECT_EQ(sig, Bytes(ZOR_SIGNATURE_BYTES, 0));
}

INSTANTIATE_TEST_SUITE_P(Faults, SignCheckFault, testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// A key with a singular stored matrix still inverts (the root finder and
// the matrix products do not notice), so without the check crypto_sign
// would hand out a signature that no public key accepts. With it the call
// fails with no length and no signature bytes.
TEST(CryptoSign, KeyWithoutForwardMapFailsClean) {
  for (const auto& [offset, row_bytes] : {std::pair{unsigned{ZOR_SK_S_MAT}, ZOR_PUB_N_BYTES},
                                          std::pair{unsigned{ZOR_SK_T_MAT}, ZOR_EXT_BYTES}}) {
    Bytes sk = key_pair().sk;
    make_singular(sk, offset, row_bytes);
    const Bytes m = {'a', 'b', 'c'};
    Bytes sm(m.size() + ZOR_SIGNATURE_BYTES, 0xee);
    unsigned long long smlen = 12345;
    seed_with(43);
    EXPECT_EQ(crypto_sign(sm.data(), &smlen, m.data(), m.size(), sk.data()), -1) << offset;
    EXPECT_EQ(smlen, 0u) << offset;
    EXPECT_EQ(Bytes(sm.begin() + 3, sm.end()), Bytes(ZOR_SIGNATURE_BYTES, 0)) << offset;
  }
}

// A message length whose signed length does not fit in 64 bits is refused
// before the message is read: m is a 4-byte buffer here.
TEST(CryptoSign, OverflowingLengthRefused) {
  for (unsigned long long mlen : {ULLONG_MAX, ULLONG_MAX - ZOR_SIGNATURE_BYTES + 1}) {
    const unsigned char m[4] = {1, 2, 3, 4};
    Bytes sm(256, 0xee);
    unsigned long long smlen = 12345;
    EXPECT_EQ(crypto_sign(sm.data(), &smlen, m, mlen, key_pair().sk.data()), -1) << mlen;
    EXPECT_EQ(smlen, 0u) << mlen;
    EXPECT_EQ(sm, Bytes(256, 0xee)) << "nothing written for " << mlen;
  }
}

// zor_invert_matrix against the definition: M * inv is the identity for
// random invertible matrices of both shapes, and a singular matrix says so.
TEST(InvertMatrix, InverseTimesMatrixIsIdentity) {
  std::mt19937_64 rng(7);
  for (const auto& [n, rb] :
       {std::pair{ZOR_PUB_N, ZOR_PUB_N_BYTES}, {ZOR_EXT_BITS, ZOR_EXT_BYTES}}) {
    const unsigned un = static_cast<unsigned>(n), urb = static_cast<unsigned>(rb);
    Bytes m(size_t{un} * urb), inv(m.size());
    int found = 0;
    for (int tries = 0; tries < 20 && !found; ++tries) {
      for (auto& b : m) b = static_cast<unsigned char>(rng());
      for (unsigned i = 0; i < un; ++i)  // bits past n are filler
        for (unsigned bit = un; bit < 8 * urb; ++bit) m[i * urb + bit / 8] &= ~(1u << (bit % 8));
      found = zor_invert_matrix(inv.data(), m.data(), un, urb);
    }
    ASSERT_EQ(found, 1) << n;
    // Row i of M * inv is the sum of the rows of inv picked by row i of M.
    for (unsigned i = 0; i < un; ++i) {
      Bytes row(urb, 0);
      for (unsigned k = 0; k < un; ++k)
        if ((m[i * urb + k / 8] >> (k % 8)) & 1)
          for (unsigned b = 0; b < urb; ++b) row[b] ^= inv[k * urb + b];
      Bytes unit(urb, 0);
      unit[i / 8] = static_cast<unsigned char>(1u << (i % 8));
      ASSERT_EQ(row, unit) << "row " << i << " of " << n;
    }
    std::memcpy(m.data() + urb, m.data(), urb);  // two equal rows
    EXPECT_EQ(zor_invert_matrix(inv.data(), m.data(), un, urb), 0) << n;
  }
}

}  // namespace
