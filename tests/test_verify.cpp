// Public map evaluation and two-stage verification, checked against a plain
// evaluator and against signatures built here from the map itself.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "attest.h"
#include "both_paths.h"
#include "params.h"
#include "sign.h"

using namespace zor;

namespace {

using Bytes = std::vector<unsigned char>;
constexpr size_t kEntry = ZOR_PUB_M_BYTES;
constexpr size_t kConstant = ZOR_PK_TERMS - 1;
constexpr uint64_t kTailMask = (uint64_t{1} << 60) - 1;

size_t cross(size_t i, size_t j) {
  return ZOR_PUB_N + j * (j - 1) / 2 + i;
}

Bytes sha512(const Bytes& in) {
  Bytes out(64);
  SHA512(in.data(), in.size(), out.data());
  return out;
}

// pieces returns D1 || D2: the first 104 bytes of the digest stream of
// SHA-512(SHA-512(msg) || salt).
Bytes pieces(const Bytes& msg, const Bytes& salt) {
  Bytes block = sha512(msg);
  block.insert(block.end(), salt.begin(), salt.end());
  Bytes h = sha512(block);
  Bytes next = sha512(h);
  h.insert(h.end(), next.begin(), next.begin() + 40);
  return h;
}

// plain_eval is the textbook evaluation: one bit test per monomial, entries
// found by their index.
Bytes plain_eval(const unsigned char* pk, const unsigned char* x) {
  auto bit = [&](size_t i) { return (x[i / 8] >> (i % 8)) & 1; };
  Bytes acc(kEntry, 0);
  auto add = [&](size_t e) {
    for (size_t k = 0; k < kEntry; ++k) acc[k] ^= pk[kEntry * e + k];
  };
  for (size_t i = 0; i < ZOR_PUB_N; ++i)
    if (bit(i)) add(i);
  for (size_t j = 1; j < ZOR_PUB_N; ++j)
    for (size_t i = 0; i < j; ++i)
      if (bit(i) && bit(j)) add(cross(i, j));
  add(kConstant);
  return acc;
}

Bytes eval(const unsigned char* pk, const Bytes& x) {
  Bytes y(kEntry + 4, 0xa5);
  zor_pubmap_eval(y.data(), pk, x.data());
  EXPECT_EQ(Bytes(y.begin() + kEntry, y.end()), Bytes(4, 0xa5)) << "wrote past 52 bytes";
  y.resize(kEntry);
  return y;
}

Bytes random_bytes(std::mt19937_64& rng, size_t n) {
  Bytes v(n);
  for (auto& b : v) b = static_cast<unsigned char>(rng());
  return v;
}

Bytes vector_with_bits(std::initializer_list<unsigned> bits) {
  Bytes x(ZOR_PUB_N_BYTES, 0);
  for (unsigned i : bits) x[i / 8] |= static_cast<unsigned char>(1u << (i % 8));
  return x;
}

// pack writes the 120-bit number t2 + t1 * 2^60 bit by bit.
Bytes pack(uint64_t t2, uint64_t t1) {
  Bytes out(ZOR_TAILS_BYTES, 0);
  for (unsigned b = 0; b < 120; ++b) {
    const uint64_t v = b < 60 ? t2 >> b : t1 >> (b - 60);
    out[b / 8] |= static_cast<unsigned char>((v & 1) << (b % 8));
  }
  return out;
}

Bytes stage_input(const unsigned char* head, uint64_t tail) {
  Bytes x(head, head + kEntry);
  for (int k = 0; k < 8; ++k) x.push_back(static_cast<unsigned char>(tail >> (8 * k)));
  return x;
}

// forge makes |pk| accept a fresh signature of |msg|: with the stage-2 tail
// clear in its low 20 bits and the stage-1 tail holding only bits 2*slot and
// 2*slot+1 there, the cross term of those two variables is 0 at the stage-2
// input and 1 at the stage-1 input, so adding the stage-1 mismatch to it
// repairs stage 1 alone. Signatures of other slots stay valid.
Bytes forge(Bytes& pk, const Bytes& msg, unsigned slot, std::mt19937_64& rng) {
  const Bytes salt = random_bytes(rng, ZOR_SALT_BYTES);
  const Bytes d = pieces(msg, salt);
  const Bytes sigma = random_bytes(rng, kEntry);
  const uint64_t t2 = rng() & kTailMask & ~uint64_t{0xfffff};
  const uint64_t t1 = (rng() & kTailMask & ~uint64_t{0xfffff}) | uint64_t{3} << (2 * slot);

  Bytes head = plain_eval(pk.data(), stage_input(sigma.data(), t2).data());
  for (size_t k = 0; k < kEntry; ++k) head[k] ^= d[kEntry + k];
  const Bytes y1 = plain_eval(pk.data(), stage_input(head.data(), t1).data());
  const size_t e = cross(416 + 2 * slot, 417 + 2 * slot);
  for (size_t k = 0; k < kEntry; ++k) pk[kEntry * e + k] ^= y1[k] ^ d[k];

  Bytes sig = sigma;
  const Bytes tails = pack(t2, t1);
  sig.insert(sig.end(), tails.begin(), tails.end());
  sig.insert(sig.end(), salt.begin(), salt.end());
  return sig;
}

// open_signed opens msg || sig. A valid signature gives the message back in
// m; an invalid one leaves m's message bytes zero and mlen 0. The bytes of m
// past the message are never written.
int open_signed(const Bytes& pk, const Bytes& msg, const Bytes& sig) {
  Bytes sm = msg;
  sm.insert(sm.end(), sig.begin(), sig.end());
  Bytes m(sm.size(), 0xa5);
  unsigned long long mlen = 777;
  const int r = crypto_sign_open(m.data(), &mlen, sm.data(), sm.size(), pk.data());
  Bytes expected = r == 0 ? msg : Bytes(msg.size(), 0);
  expected.resize(m.size(), 0xa5);
  EXPECT_EQ(mlen, r == 0 ? msg.size() : 0u);
  EXPECT_EQ(m, expected);
  return r;
}

TEST(Tails, PackAndSplit) {
  struct Case {
    uint64_t t1, t2;  // stage 1, stage 2
    Bytes packed;
  };
  const Case cases[] = {
      {0, kTailMask, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x0f, 0, 0, 0, 0, 0, 0, 0}},
      {1, 0, {0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0}},
      {kTailMask, 0, {0, 0, 0, 0, 0, 0, 0, 0xf0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
      {0x0123456789abcde, 0xfedcba987654321, pack(0xfedcba987654321, 0x0123456789abcde)},
  };
  // Bits above the 60 of a tail are dropped: a filler bit of the stage-2
  // tail must not reach the stage-1 tail.
  for (const uint64_t high : {uint64_t{0xf} << 60, uint64_t{1} << 60, uint64_t{1} << 63}) {
    const uint64_t tails[2] = {0x0123456789abcde | high, 0xfedcba987654321 | high};
    Bytes out(ZOR_TAILS_BYTES, 0);
    pack_tails(out.data(), tails);
    EXPECT_EQ(out, pack(0xfedcba987654321, 0x0123456789abcde)) << std::hex << high;
  }
  for (const Case& c : cases) {
    const uint64_t tails[2] = {c.t1, c.t2};
    Bytes out(ZOR_TAILS_BYTES + 1, 0x5a);
    pack_tails(out.data(), tails);
    EXPECT_EQ(Bytes(out.begin(), out.end() - 1), c.packed);
    EXPECT_EQ(out.back(), 0x5a) << "byte after the tails changed";

    uint64_t back[2];
    split_tails(back, c.packed.data());
    EXPECT_EQ(back[0], c.t1);
    EXPECT_EQ(back[1] & kTailMask, c.t2);
  }
}

// A full-size key of random entries, shared by the tests below.
const Bytes& random_key() {
  static const Bytes pk = [] {
    std::mt19937_64 rng(20240611);
    Bytes k(ZOR_PUBLICKEY_BYTES);
    for (size_t i = 0; i + 8 <= k.size(); i += 8) {
      const uint64_t w = rng();
      memcpy(&k[i], &w, 8);
    }
    return k;
  }();
  return pk;
}

TEST(PubmapEval, MatchesPlainEvaluation) {
  std::mt19937_64 rng(7);
  std::vector<Bytes> inputs = {vector_with_bits({}), vector_with_bits({0}), vector_with_bits({475}),
                               vector_with_bits({0, 1, 474, 475})};
  Bytes all(ZOR_PUB_N_BYTES, 0xff);
  all[59] = 0x0f;
  inputs.push_back(all);
  for (int k = 0; k < 6; ++k) inputs.push_back(random_bytes(rng, ZOR_PUB_N_BYTES));
  for (int k = 0; k < 3; ++k) {  // sparse inputs
    Bytes x(ZOR_PUB_N_BYTES, 0);
    for (int t = 0; t < 5; ++t) {
      const unsigned i = rng() % ZOR_PUB_N;
      x[i / 8] |= static_cast<unsigned char>(1u << (i % 8));
    }
    inputs.push_back(x);
  }

  // The key also at an odd address: entries are loaded unaligned.
  Bytes shifted(random_key().size() + 1);
  memcpy(shifted.data() + 1, random_key().data(), random_key().size());
  // The AVX2 and the plain accumulator.
  zor_test::on_both_paths([&] {
    for (const Bytes& x : inputs) {
      Bytes clean = x;
      clean[59] &= 0x0f;
      const Bytes expected = plain_eval(random_key().data(), clean.data());
      EXPECT_EQ(eval(random_key().data(), x), expected);
      EXPECT_EQ(eval(shifted.data() + 1, x), expected);
      Bytes filler = x;
      filler[59] |= 0xf0;  // bits 476..479 are not variables
      EXPECT_EQ(eval(random_key().data(), filler), expected);
    }
  });
}

// Keys with a single non-zero entry show which monomial an entry belongs to.
TEST(PubmapEval, SingleEntryKeys) {
  struct Case {
    size_t entry;
    std::initializer_list<unsigned> bits;
    bool hit;
  };
  const Case cases[] = {
      {cross(0, 1), {0, 1}, true},
      {cross(0, 1), {0, 2}, false},
      {cross(0, 1), {1}, false},
      {cross(3, 200), {3, 7, 200}, true},
      {cross(3, 200), {3, 7, 201}, false},
      {cross(200, 201), {3, 200, 201}, true},
      {cross(474, 475), {474, 475}, true},
      {cross(474, 475), {474}, false},
      {0, {0}, true},
      {0, {1, 2, 3}, false},
      {475, {475, 10}, true},
      {416, {415}, false},
      {kConstant, {}, true},
      {kConstant, {0, 1, 2, 475}, true},
  };
  std::mt19937_64 rng(3);
  const Bytes value = random_bytes(rng, kEntry);
  Bytes pk(ZOR_PUBLICKEY_BYTES, 0);
  zor_test::on_both_paths([&] {
    for (const Case& c : cases) {
      memcpy(&pk[kEntry * c.entry], value.data(), kEntry);
      EXPECT_EQ(eval(pk.data(), vector_with_bits(c.bits)), c.hit ? value : Bytes(kEntry, 0))
          << "entry " << c.entry;
      memset(&pk[kEntry * c.entry], 0, kEntry);
    }
  });
}

// The evaluator never touches memory past the entries: the key ends right
// before an inaccessible page, which even the unused trailing byte lies on.
TEST(PubmapEval, ReadsNothingPastTheEntries) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t body = ZOR_PUBLICKEY_BYTES - 1;
  const size_t span = (body + page - 1) / page * page;
  void* map =
      mmap(nullptr, span + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  auto* base = static_cast<unsigned char*>(map);
  ASSERT_EQ(mprotect(base + span, page, PROT_NONE), 0);
  unsigned char* pk = base + span - body;
  memcpy(pk, random_key().data(), body);
  Bytes all(ZOR_PUB_N_BYTES, 0xff);
  all[59] = 0x0f;
  EXPECT_EQ(eval(pk, all), plain_eval(random_key().data(), all.data()));
  const Bytes sig(ZOR_SIGNATURE_BYTES, 0xff);
  EXPECT_EQ(zor_verify_salt(pk, sig.data(), sig.data()), 0);
  munmap(map, span + page);
}

// With only the constant entry E set, every stage maps to E, so a signature
// is valid exactly when E is the first digest piece, whatever its bytes.
TEST(Verify, ConstantKeyAcceptsAnySignatureForItsDigest) {
  std::mt19937_64 rng(11);
  const Bytes digest = random_bytes(rng, ZOR_HASH_BYTES);
  Bytes pk(ZOR_PUBLICKEY_BYTES, 0);
  memcpy(&pk[kEntry * kConstant], digest.data(), kEntry);
  for (int k = 0; k < 4; ++k) {
    const Bytes sig = random_bytes(rng, ZOR_SIGNATURE_BYTES);
    EXPECT_EQ(zor_verify(pk.data(), sig.data(), digest.data()), 1);
  }
  pk[kEntry * kConstant + 51] ^= 0x80;
  const Bytes sig = random_bytes(rng, ZOR_SIGNATURE_BYTES);
  EXPECT_EQ(zor_verify(pk.data(), sig.data(), digest.data()), 0);
}

// The high nibble of signature byte 59 holds the low bits of the stage-1
// tail: with only the linear entry of x_416 set to D1, a signature is valid
// exactly when the stage-1 input has x_416 = 1.
TEST(Verify, Byte59HighNibbleIsStage1Tail) {
  struct Case {
    unsigned char byte52, byte59;
    int valid;
  };
  const Case cases[] = {
      {0x00, 0x10, 1},                   // stage-1 tail bit 0
      {0x00, 0x00, 0}, {0x00, 0x01, 0},  // stage-2 tail bit 56 (x_472 of stage 2)
      {0x00, 0xe0, 0},                   // stage-1 tail bits 1..3
      {0x01, 0x10, 1},                   // stage 2 also hits E; stage 1 still ends on D1
      {0x01, 0x00, 0},
  };
  std::mt19937_64 rng(13);
  const Bytes digest = random_bytes(rng, ZOR_HASH_BYTES);
  Bytes pk(ZOR_PUBLICKEY_BYTES, 0);
  memcpy(&pk[kEntry * 416], digest.data(), kEntry);
  for (const Case& c : cases) {
    Bytes sig(67, 0);
    sig[52] = c.byte52;
    sig[59] = c.byte59;
    EXPECT_EQ(zor_verify(pk.data(), sig.data(), digest.data()), c.valid)
        << int(c.byte52) << " " << int(c.byte59);
  }
}

// Signatures made against a full random key: one of a 1000-byte message and
// one of the empty message.
struct Forged {
  Bytes pk, msg, sig, empty_sig;
};

const Forged& forged() {
  static const Forged f = [] {
    std::mt19937_64 rng(17);
    Forged r{random_key(), random_bytes(rng, 1000), {}, {}};
    r.sig = forge(r.pk, r.msg, 0, rng);
    r.empty_sig = forge(r.pk, {}, 1, rng);
    return r;
  }();
  return f;
}

class ForgedSignatures : public testing::Test {
 protected:
  const Bytes& pk_ = forged().pk;
  const Bytes& msg_ = forged().msg;
  const Bytes& sig_ = forged().sig;
  const Bytes& empty_sig_ = forged().empty_sig;
};

TEST_F(ForgedSignatures, ValidOpensAndReturnsMessage) {
  EXPECT_EQ(open_signed(pk_, msg_, sig_), 0);
  EXPECT_EQ(open_signed(pk_, {}, empty_sig_), 0);
  EXPECT_EQ(zor_verify_salt(pk_.data(), sig_.data(), sha512(msg_).data()), 1);
  // Wrong message for the signature.
  EXPECT_EQ(open_signed(pk_, {}, sig_), -1);
  Bytes other = msg_;
  other[999] ^= 1;
  EXPECT_EQ(open_signed(pk_, other, sig_), -1);
}

// Every bit of the head, both tails and the salt matters.
TEST_F(ForgedSignatures, EveryFlippedBitFails) {
  for (size_t bit = 0; bit < 8 * ZOR_SIGNATURE_BYTES; ++bit) {
    Bytes sig = sig_;
    sig[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
    EXPECT_EQ(open_signed(pk_, msg_, sig), -1) << "bit " << bit;
  }
}

TEST_F(ForgedSignatures, TrailingKeyByteIsIgnored) {
  Bytes pk = pk_;
  for (const unsigned char v : {0x00, 0x10, 0xff}) {
    pk.back() = v;
    EXPECT_EQ(open_signed(pk, msg_, sig_), 0) << int(v);
  }
}

TEST_F(ForgedSignatures, ShortSignedMessageWritesNothing) {
  const Bytes sm(82, 0x33);
  Bytes m(82, 0xa5);
  unsigned long long mlen = 777;
  for (const unsigned long long smlen : {0ull, 1ull, 82ull}) {
    EXPECT_EQ(crypto_sign_open(m.data(), &mlen, sm.data(), smlen, pk_.data()), -1);
    EXPECT_EQ(mlen, 777u);
    EXPECT_EQ(m, Bytes(82, 0xa5));
  }
}

}  // namespace
