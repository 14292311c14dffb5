// The HFEv- trapdoor: key drawing, the central map, the secret map, public
// key derivation and inversion, checked against plain reference versions
// written here with bit loops and the field arithmetic.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "attest.h"
#include "cpu.h"
#include "entropy.h"
#include "gf2ext448.h"
#include "gfext_iso_448.h"
#include "params.h"
#include "report_log.h"
#include "rootfind.h"
#include "temp_dir.h"
#include "trapdoor/internal.h"
#include "zor.h"

using namespace zor;

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
using zor_test::TempDir;
constexpr unsigned kBody = ZOR_SK_BODY_BYTES;
constexpr unsigned kFe = 56;
constexpr size_t kPkBody = ZOR_PUBLICKEY_BYTES - 1;
constexpr unsigned kUserRing = 524288;

void seed(unsigned tag) {
  uint8_t s[48];
  for (unsigned i = 0; i < 48; i++) s[i] = static_cast<uint8_t>(tag * 97 + i * 13 + 5);
  prng_select_source(PRNG_SOURCE_DRBG);
  prng_seed(s, 48);
}

Bytes random_bytes(std::mt19937_64& g, size_t n) {
  Bytes v(n);
  for (auto& b : v) b = static_cast<uint8_t>(g());
  return v;
}

bool bit(const uint8_t* v, unsigned i) {
  return (v[i >> 3] >> (i & 7)) & 1;
}

// apply returns x * M for the n rows of rb bytes at |rows|.
Bytes apply(const uint8_t* rows, unsigned n, unsigned rb, const uint8_t* x) {
  Bytes out(rb, 0);
  for (unsigned i = 0; i < n; i++)
    if (bit(x, i))
      for (unsigned b = 0; b < rb; b++) out[b] ^= rows[rb * i + b];
  return out;
}

// rank of the n x n matrix formed by columns 0..n-1 of the rows.
unsigned rank(const uint8_t* rows, unsigned n, unsigned rb) {
  std::vector<std::array<uint64_t, 8>> m(n);
  for (unsigned i = 0; i < n; i++) {
    m[i].fill(0);
    for (unsigned c = 0; c < n; c++)
      if (bit(rows + rb * i, c)) m[i][c / 64] |= uint64_t{1} << (c % 64);
  }
  unsigned r = 0;
  for (unsigned c = 0; c < n && r < n; c++) {
    unsigned p = r;
    while (p < n && !((m[p][c / 64] >> (c % 64)) & 1)) p++;
    if (p == n) continue;
    std::swap(m[p], m[r]);
    for (unsigned l = 0; l < n; l++)
      if (l != r && ((m[l][c / 64] >> (c % 64)) & 1))
        for (int w = 0; w < 8; w++) m[l][w] ^= m[r][w];
    r++;
  }
  return r;
}

// Field elements in polynomial form.
using Fe = std::array<uint8_t, kFe>;
Fe fe_mul(const Fe& a, const Fe& b) {
  Fe r;
  gf2ext448_product(r.data(), a.data(), b.data());
  return r;
}
Fe fe_pow(const Fe& x, uint32_t e) {
  Fe r{};
  r[0] = 1;
  for (int b = 31; b >= 0; b--) {
    gf2ext448_squ(r.data(), r.data());
    if ((e >> b) & 1) r = fe_mul(r, x);
  }
  return r;
}
Fe from_tower(const uint8_t* t) {
  Fe r;
  gf_from_tower(r.data(), t);
  return r;
}
Fe to_tower(const Fe& p) {
  Fe r;
  gf_to_tower(r.data(), p.data());
  return r;
}
void fe_add(Fe& acc, const Fe& x) {
  for (unsigned b = 0; b < kFe; b++) acc[b] ^= x[b];
}

// Exponents of the 48 terms in term order.
std::vector<uint32_t> term_exponents() {
  std::vector<uint32_t> e = {0, 1};
  for (unsigned k = 1; k <= 9; k++) e.push_back(1u << k);
  for (unsigned i = 1; i <= 9; i++)
    for (unsigned j = 0; j < i; j++)
      if ((1u << i) + (1u << j) <= 513) e.push_back((1u << i) + (1u << j));
  return e;
}

uint8_t* vlin(uint8_t* key, unsigned k, unsigned r) {
  return key + ZOR_SK_F_VLIN + 1568 * k + kFe * r;
}
uint8_t* vquad(uint8_t* key, unsigned k, unsigned l) {
  return key + ZOR_SK_F_VQUAD + kFe * (k * (k + 1) / 2 + l);
}

// The central-map input: X in tower form and the vinegar bits.
Bytes central_input(const uint8_t* x, uint32_t vin) {
  Bytes in(60);
  std::memcpy(in.data(), x, kFe);
  std::memcpy(in.data() + kFe, &vin, 4);
  return in;
}

Bytes central(const uint8_t* key, const Bytes& in) {
  Bytes out(kFe);
  zor_central_map(out.data(), key, in.data());
  return out;
}

Bytes secret_map(const uint8_t* fk, const Bytes& x) {
  Bytes out(kFe);
  zor_pubmap_seckey(out.data(), fk, x.data());
  return out;
}

Bytes unit(unsigned i) {
  Bytes x(60, 0);
  x[i / 8] = static_cast<uint8_t>(1u << (i % 8));
  return x;
}

// reference_pubkey interpolates the secret map entry by entry.
Bytes reference_pubkey(const uint8_t* fk) {
  Bytes pk(kPkBody);
  const Bytes p0 = secret_map(fk, Bytes(60, 0));
  uint8_t* constant = pk.data() + 52 * (ZOR_PK_TERMS - 1);
  std::memcpy(constant, p0.data(), 52);
  for (unsigned i = 0; i < 476; i++) {
    const Bytes p = secret_map(fk, unit(i));
    for (unsigned b = 0; b < 52; b++) pk[52 * i + b] = p[b] ^ constant[b];
  }
  size_t e = 476;
  for (unsigned j = 1; j < 476; j++)
    for (unsigned i = 0; i < j; i++, e++) {
      Bytes x = unit(i);
      x[j / 8] |= static_cast<uint8_t>(1u << (j % 8));
      const Bytes p = secret_map(fk, x);
      for (unsigned b = 0; b < 52; b++)
        pk[52 * e + b] = p[b] ^ pk[52 * j + b] ^ pk[52 * i + b] ^ constant[b];
    }
  return pk;
}

// The bytes recorded by the random source since |from|.
int recorded_count() {
  unsigned char* p = nullptr;
  return prng_dump(&p);
}
Bytes recorded_since(int from) {
  unsigned char* p = nullptr;
  const int n = prng_dump(&p);
  return Bytes(p + from, p + n);
}

// Loads |content| as user randomness, starting its cycle at byte 0.
void use_user_source(const std::string& path) {
  ASSERT_EQ(userrand_source_file(path.c_str()), 0);
  Bytes ring(kUserRing);
  const unsigned pos = static_cast<unsigned>(userrand_dump_generated(ring.data(), kUserRing));
  prng_select_source(PRNG_SOURCE_USER);
  Bytes skip((kUserRing - pos) % kUserRing);
  if (!skip.empty()) prng_bytes(skip.data(), static_cast<unsigned>(skip.size()));
}

// One seeded key pair shared by the tests that only read it.
class Trapdoor : public ::testing::Test {
 protected:
  static constexpr unsigned kSeed = 7;
  static void SetUpTestSuite() {
    fk_.assign(kBody, 0);
    sk_.assign(ZOR_SECRETKEY_BYTES, 0x5c);
    pk_.assign(ZOR_PUBLICKEY_BYTES, 0xa5);
    seed(kSeed);
    ASSERT_EQ(zor_genkey_debug(fk_.data(), sk_.data()), 1);
    Bytes sk2(ZOR_SECRETKEY_BYTES, 0x5c);
    seed(kSeed);
    ASSERT_EQ(zor_genkey(pk_.data(), sk2.data()), 1);
    ASSERT_EQ(sk2, sk_);
  }
  static const uint8_t* fk() { return fk_.data(); }
  static const uint8_t* sk() { return sk_.data(); }
  static const uint8_t* pk() { return pk_.data(); }
  static Bytes fk_, sk_, pk_;
};
Bytes Trapdoor::fk_, Trapdoor::sk_, Trapdoor::pk_;

// ---------------------------------------------------------------------------
// Key drawing

TEST(KeyDraw, SameSeedSameKeysOtherSeedOtherKeys) {
  Bytes fk1(kBody), sk1(kBody), fk2(kBody), sk2(kBody), fk3(kBody), sk3(kBody);
  seed(1);
  ASSERT_EQ(zor_genkey_debug(fk1.data(), sk1.data()), 1);
  seed(1);
  ASSERT_EQ(zor_genkey_debug(fk2.data(), sk2.data()), 1);
  seed(2);
  ASSERT_EQ(zor_genkey_debug(fk3.data(), sk3.data()), 1);
  EXPECT_EQ(fk1, fk2);
  EXPECT_EQ(sk1, sk2);
  EXPECT_NE(fk1, fk3);
  EXPECT_NE(sk1, sk3);
}

TEST_F(Trapdoor, SecretKeyLayout) {
  // The trailing byte is not touched by key drawing.
  EXPECT_EQ(sk_[ZOR_SECRETKEY_BYTES - 1], 0x5c);
  for (unsigned i = 0; i < 476; i++)
    EXPECT_EQ(sk()[ZOR_SK_S_MAT + 60 * i + 59] & 0xf0, 0) << "row " << i;
  // The forward key's filler bits are random, so not all of them are zero.
  unsigned filler = 0;
  for (unsigned i = 0; i < 476; i++) filler |= fk()[ZOR_SK_S_MAT + 60 * i + 59] & 0xf0;
  EXPECT_NE(filler, 0u);
  EXPECT_EQ(0, std::memcmp(fk() + ZOR_SK_S_VEC, sk() + ZOR_SK_S_VEC, 60));
  EXPECT_EQ(0, std::memcmp(fk() + ZOR_SK_T_VEC, sk() + ZOR_SK_T_VEC, 56));
  EXPECT_EQ(0, std::memcmp(fk() + ZOR_SK_F_FIXED, sk() + ZOR_SK_F_FIXED, ZOR_SK_CPOLY_BYTES));
}

TEST_F(Trapdoor, SecretMatricesInvertForwardMatrices) {
  struct Case {
    unsigned off, n, rb;
  };
  for (const Case c : {Case{ZOR_SK_S_MAT, 476, 60}, Case{ZOR_SK_T_MAT, 448, 56}}) {
    EXPECT_EQ(rank(fk() + c.off, c.n, c.rb), c.n);
    for (unsigned i = 0; i < c.n; i++) {
      // e_i M^-1 M = e_i on the first n columns.
      const Bytes row(sk() + c.off + c.rb * i, sk() + c.off + c.rb * (i + 1));
      const Bytes back = apply(fk() + c.off, c.n, c.rb, row.data());
      for (unsigned col = 0; col < c.n; col++)
        ASSERT_EQ(bit(back.data(), col), col == i) << "n " << c.n << " row " << i;
      // and M M^-1 = I.
      const Bytes fwd(fk() + c.off + c.rb * i, fk() + c.off + c.rb * (i + 1));
      const Bytes id = apply(sk() + c.off, c.n, c.rb, fwd.data());
      for (unsigned col = 0; col < c.n; col++)
        ASSERT_EQ(bit(id.data(), col), col == i) << "n " << c.n << " row " << i;
    }
  }
}

// expect_inverse checks inv * m = m * inv = I on the first n columns and that
// the columns n and up of |inv| are zero.
void expect_inverse(const Bytes& inv, const Bytes& m, unsigned n, unsigned rb) {
  for (unsigned i = 0; i < n; i++) {
    const Bytes a = apply(m.data(), n, rb, inv.data() + rb * i);
    const Bytes b = apply(inv.data(), n, rb, m.data() + rb * i);
    for (unsigned col = 0; col < 8 * rb; col++) {
      ASSERT_EQ(bit(a.data(), col) && col < n, col == i) << "inv*m row " << i << " col " << col;
      ASSERT_EQ(bit(b.data(), col) && col < n, col == i) << "m*inv row " << i << " col " << col;
      if (col >= n) {
        ASSERT_FALSE(bit(inv.data() + rb * i, col)) << "filler of row " << i;
      }
    }
  }
}

// zor_invert_matrix on random matrices of the key sizes and of small odd
// sizes (filler bits set in the input), singular ones, in place, and row
// layouts it cannot hold.
TEST(InvertMatrix, InvertsOrReportsSingular) {
  std::mt19937_64 g(13);
  struct Case {
    unsigned n, rb;
    enum { kRandom, kDependentRow, kZeroColumn } kind;
  };
  const Case cases[] = {
      {476, 60, Case::kRandom},  {448, 56, Case::kRandom},       {1, 1, Case::kRandom},
      {9, 2, Case::kRandom},     {64, 8, Case::kRandom},         {65, 9, Case::kRandom},
      {200, 64, Case::kRandom},  {476, 60, Case::kDependentRow}, {448, 56, Case::kZeroColumn},
      {9, 2, Case::kZeroColumn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << " rb " << c.rb << " kind " << c.kind);
    Bytes m;
    do m = random_bytes(g, size_t{c.n} * c.rb);
    while (c.kind == Case::kRandom && rank(m.data(), c.n, c.rb) != c.n);
    if (c.kind == Case::kDependentRow)
      for (unsigned b = 0; b < c.rb; b++) m[c.rb * 7 + b] = m[b] ^ m[c.rb * 3 + b];
    if (c.kind == Case::kZeroColumn)
      for (unsigned i = 0; i < c.n; i++) m[c.rb * i + (c.n - 1) / 8] &= ~(1u << ((c.n - 1) % 8));
    const bool invertible = c.kind == Case::kRandom;
    Bytes inv(m.size(), 0x5a);
    EXPECT_EQ(zor_invert_matrix(inv.data(), m.data(), c.n, c.rb), invertible ? 1 : 0);
    if (invertible) expect_inverse(inv, m, c.n, c.rb);
    Bytes in_place = m;
    EXPECT_EQ(zor_invert_matrix(in_place.data(), in_place.data(), c.n, c.rb), invertible ? 1 : 0);
    EXPECT_EQ(in_place, inv);
  }
  for (const Case& c : {Case{9, 1, Case::kRandom}, Case{100, 65, Case::kRandom}}) {
    Bytes m(size_t{c.n} * c.rb, 0xff), inv(m.size(), 0x5a);
    EXPECT_EQ(zor_invert_matrix(inv.data(), m.data(), c.n, c.rb), 0) << "rb " << c.rb;
    EXPECT_EQ(inv, Bytes(m.size(), 0)) << "rb " << c.rb;
  }
}

// The key's own matrices: inverting the forward ones gives the secret ones.
TEST_F(Trapdoor, InvertMatrixGivesSecretMatrices) {
  struct Case {
    unsigned off, n, rb;
  };
  for (const Case c : {Case{ZOR_SK_S_MAT, 476, 60}, Case{ZOR_SK_T_MAT, 448, 56}}) {
    Bytes inv(size_t{c.n} * c.rb);
    EXPECT_EQ(zor_invert_matrix(inv.data(), fk() + c.off, c.n, c.rb), 1);
    EXPECT_EQ(0, std::memcmp(inv.data(), sk() + c.off, inv.size())) << "n " << c.n;
  }
}

// Replays the draws of key generation from the same seed with separate
// prng_bytes calls and a reference rank test: the keys must consist of the
// last attempt of each matrix and the source must deliver exactly that much.
TEST(KeyDraw, CallSequenceMatchesReplay) {
  prng_dump_set(1);
  unsigned seen_redraw = 0;
  for (unsigned tag = 20; tag < 24; tag++) {
    Bytes fk(kBody), sk(kBody);
    seed(tag);
    const int from = recorded_count();
    ASSERT_EQ(zor_genkey_debug(fk.data(), sk.data()), 1);
    const Bytes drawn = recorded_since(from);

    seed(tag);
    const int replay_from = recorded_count();
    Bytes expect;
    auto draw = [&](unsigned n) {
      Bytes b(n);
      prng_bytes(b.data(), n);
      expect.insert(expect.end(), b.begin(), b.end());
      return b;
    };
    auto draw_matrix = [&](unsigned n, unsigned rb, unsigned* attempts) {
      Bytes m;
      for (*attempts = 1;; ++*attempts) {
        m.clear();
        for (unsigned i = 0; i < n; i++) {
          const Bytes row = draw(rb);
          m.insert(m.end(), row.begin(), row.end());
        }
        if (rank(m.data(), n, rb) == n || *attempts == ZOR_KEYGEN_TRIES) return m;
      }
    };
    unsigned s_attempts = 0, t_attempts = 0;
    const Bytes s = draw_matrix(476, 60, &s_attempts);
    const Bytes cs = draw(60);
    const Bytes t = draw_matrix(448, 56, &t_attempts);
    const Bytes ct = draw(56);
    const Bytes poly = draw(ZOR_SK_CPOLY_BYTES);
    EXPECT_EQ(recorded_since(replay_from), expect);
    seen_redraw += s_attempts > 1 || t_attempts > 1;

    EXPECT_EQ(drawn.size(), 28560u * s_attempts + 60 + 25088u * t_attempts + 56 + 40992);
    EXPECT_EQ(drawn, expect);
    EXPECT_EQ(Bytes(fk.begin() + ZOR_SK_S_MAT, fk.begin() + ZOR_SK_S_VEC), s);
    EXPECT_EQ(Bytes(fk.begin() + ZOR_SK_S_VEC, fk.begin() + ZOR_SK_T_MAT), cs);
    EXPECT_EQ(Bytes(fk.begin() + ZOR_SK_T_MAT, fk.begin() + ZOR_SK_T_VEC), t);
    EXPECT_EQ(Bytes(fk.begin() + ZOR_SK_T_VEC, fk.begin() + ZOR_SK_F_FIXED), ct);
    EXPECT_EQ(Bytes(fk.begin() + ZOR_SK_F_FIXED, fk.end()), poly);
  }
  // A singular first draw is the common case (probability 0.71 per matrix).
  EXPECT_GT(seen_redraw, 0u);
}

// A source that only ever delivers singular matrices makes key drawing fail
// after ZOR_KEYGEN_TRIES draws, with the keys cleared.
TEST(KeyDraw, SingularDrawsFail) {
  TempDir dir;
  prng_dump_set(1);
  Bytes ident(kUserRing, 0);  // S = identity, then zeros: T is always singular
  for (unsigned i = 0; i < 476; i++) ident[60 * i + i / 8] = static_cast<uint8_t>(1u << (i % 8));
  struct Case {
    const char* name;
    Bytes content;
    size_t drawn;
  };
  const Case cases[] = {
      {"zeros", Bytes(4096, 0), size_t{28560} * ZOR_KEYGEN_TRIES},
      {"ident", ident, size_t{28560} + 60 + size_t{25088} * ZOR_KEYGEN_TRIES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use_user_source(dir.file(c.name, c.content));
    Bytes fk(kBody, 0x33), sk(kBody, 0x44);
    const int from = recorded_count();
    EXPECT_EQ(zor_genkey_debug(fk.data(), sk.data()), 0);
    EXPECT_EQ(static_cast<size_t>(recorded_count() - from), c.drawn);
    EXPECT_EQ(fk, Bytes(kBody, 0));
    EXPECT_EQ(sk, Bytes(kBody, 0));
    Bytes pk(ZOR_PUBLICKEY_BYTES), sk2(ZOR_SECRETKEY_BYTES);
    EXPECT_EQ(zor_genkey(pk.data(), sk2.data()), 0);
  }
  prng_select_source(PRNG_SOURCE_DRBG);
}

// ---------------------------------------------------------------------------
// Central map

TEST(CentralMap, ZeroInputGivesZero) {
  std::mt19937_64 g(1);
  const Bytes key = random_bytes(g, kBody);
  EXPECT_EQ(central(key.data(), Bytes(60, 0)), Bytes(kFe, 0));
}

// A key with one coefficient equal to one is that monomial.
TEST(CentralMap, SingleCoefficientIsMonomial) {
  std::mt19937_64 g(2);
  const std::vector<uint32_t> exps = term_exponents();
  ASSERT_EQ(exps.size(), 48u);
  const Bytes x = random_bytes(g, kFe);
  const Fe xp = from_tower(x.data());
  struct Case {
    unsigned term;
    uint8_t* (*place)(uint8_t* key, unsigned term);
    uint32_t vinegar;
  };
  std::vector<Case> cases;
  for (unsigned e = 2; e < 48; e++)
    cases.push_back(
        {e, [](uint8_t* k, unsigned t) { return k + ZOR_SK_F_FIXED + kFe * (t - 2); }, 0});
  // X^1 through the vinegar part of its coefficient, X^0 through v_5 v_5.
  cases.push_back({1, [](uint8_t* k, unsigned) { return vlin(k, 0, 27); }, 1u << 27});
  cases.push_back({0, [](uint8_t* k, unsigned) { return vquad(k, 5, 5); }, 1u << 5});
  for (const Case& c : cases) {
    Bytes key(kBody, 0);
    c.place(key.data(), c.term)[0] = 1;  // one in tower form
    const Fe want = to_tower(fe_pow(xp, exps[c.term]));
    EXPECT_EQ(central(key.data(), central_input(x.data(), c.vinegar)),
              Bytes(want.begin(), want.end()))
        << "term " << c.term;
  }
}

// Setting vinegar bit r adds f_vlin(k, r) to the X^(2^k) coefficients and
// f_vquad(r, r) to the constant; with two bits set the cross element joins.
TEST(CentralMap, VinegarBitsShiftCoefficients) {
  std::mt19937_64 g(3);
  Bytes key = random_bytes(g, kBody);
  const Bytes x = random_bytes(g, kFe);
  const Fe xp = from_tower(x.data());
  const Bytes base = central(key.data(), central_input(x.data(), 0));
  auto linear_part = [&](unsigned r) {
    Fe d = from_tower(vquad(key.data(), r, r));
    for (unsigned k = 0; k < 10; k++)
      fe_add(d, fe_mul(from_tower(vlin(key.data(), k, r)), fe_pow(xp, 1u << k)));
    return d;
  };
  for (unsigned r : {0u, 1u, 7u, 8u, 19u, 27u}) {
    const Bytes got = central(key.data(), central_input(x.data(), 1u << r));
    Fe want = from_tower(base.data());
    fe_add(want, linear_part(r));
    const Fe wt = to_tower(want);
    EXPECT_EQ(got, Bytes(wt.begin(), wt.end())) << "bit " << r;
  }
  const unsigned r = 3, l = 22;
  const Bytes got = central(key.data(), central_input(x.data(), (1u << r) | (1u << l)));
  Fe want = from_tower(base.data());
  fe_add(want, linear_part(r));
  fe_add(want, linear_part(l));
  fe_add(want, from_tower(vquad(key.data(), l, r)));
  const Fe wt = to_tower(want);
  EXPECT_EQ(got, Bytes(wt.begin(), wt.end()));
}

// Bits 476..479 (the top of byte 59) and vinegar bits 28..31 never matter.
TEST_F(Trapdoor, FillerBitsIgnored) {
  std::mt19937_64 g(4);
  for (int n = 0; n < 4; n++) {
    Bytes in = random_bytes(g, 60);
    in[59] &= 0x0f;
    const Bytes c0 = central(fk(), in), s0 = secret_map(fk(), in);
    for (uint8_t top : {0x10, 0x80, 0xf0}) {
      Bytes in2 = in;
      in2[59] |= top;
      EXPECT_EQ(central(fk(), in2), c0);
      EXPECT_EQ(secret_map(fk(), in2), s0);
    }
  }
}

// The secret map is T(F(S(x))) with the forward matrices.
TEST_F(Trapdoor, SecretMapComposesAffineMaps) {
  std::mt19937_64 g(5);
  for (int n = 0; n < 3; n++) {
    const Bytes x = n == 0 ? Bytes(60, 0) : random_bytes(g, 60);
    Bytes w = apply(fk() + ZOR_SK_S_MAT, 476, 60, x.data());
    for (unsigned b = 0; b < 60; b++) w[b] ^= fk()[ZOR_SK_S_VEC + b];
    Bytes want = apply(fk() + ZOR_SK_T_MAT, 448, 56, central(fk(), w).data());
    for (unsigned b = 0; b < 56; b++) want[b] ^= fk()[ZOR_SK_T_VEC + b];
    EXPECT_EQ(secret_map(fk(), x), want);
  }
}

// ---------------------------------------------------------------------------
// Public key

TEST_F(Trapdoor, PublicKeyEqualsReferenceInterpolation) {
  const Bytes ref = reference_pubkey(fk());
  EXPECT_EQ(0, std::memcmp(ref.data(), pk(), kPkBody));
  EXPECT_EQ(pk()[kPkBody], 0xa5);  // trailing byte left alone
  // Pinpoint the first differing entry when the comparison fails.
  for (size_t e = 0; e < ZOR_PK_TERMS; e++)
    if (std::memcmp(ref.data() + 52 * e, pk() + 52 * e, 52) != 0) {
      ADD_FAILURE() << "first differing entry " << e;
      break;
    }
}

TEST_F(Trapdoor, PublicKeyReproducesSecretMap) {
  std::mt19937_64 g(6);
  for (int n = 0; n < 8; n++) {
    Bytes x = random_bytes(g, 60);
    if (n == 0) x.assign(60, 0);
    Bytes y(52);
    zor_pubmap_eval(y.data(), pk(), x.data());
    const Bytes s = secret_map(fk(), x);
    EXPECT_EQ(y, Bytes(s.begin(), s.begin() + 52));
  }
}

TEST(PublicKey, DerivationOnArbitraryForwardKey) {
  // Rows need not be invertible for the interpolation: random forward keys
  // have every vinegar and filler bit pattern.
  std::mt19937_64 g(8);
  const Bytes fk = random_bytes(g, kBody);
  Bytes pk(kPkBody);
  ASSERT_EQ(zor_derive_pubkey(pk.data(), fk.data()), 1);
  EXPECT_EQ(pk, reference_pubkey(fk.data()));
}

// The derivation writes the same bytes on any number of threads (more than
// the CPUs of a small machine included), leaving the trailing byte alone.
TEST_F(Trapdoor, ThreadedDerivationMatchesOneThread) {
  Bytes one(ZOR_PUBLICKEY_BYTES, 0x77);
  ASSERT_EQ(zor_derive_pubkey_threads(one.data(), fk(), 1), 1);
  EXPECT_EQ(0, std::memcmp(one.data(), pk(), kPkBody));
  for (unsigned threads : {2u, 3u, 8u}) {
    Bytes many(ZOR_PUBLICKEY_BYTES, 0x77);
    ASSERT_EQ(zor_derive_pubkey_threads(many.data(), fk(), threads), 1);
    EXPECT_TRUE(many == one) << threads << " threads";
  }
  EXPECT_EQ(one[kPkBody], 0x77);
}

// The output map comes from the trapdoor's kernel table: each derivation
// counts one run of the entry its mask allows, and the key does not change
// with it. A later row returns to an earlier mask, so a choice that does not
// follow cpu_set_mask fails too.
TEST_F(Trapdoor, OutputMapDispatchRecordsTheKernelThatRan) {
  cpu_set_mask(0);
  const unsigned has = cpu_features();
  const struct {
    const char* name;
    unsigned mask, needs;
    zor_outmap_id want;
  } rows[] = {
      {"all hidden", ~0u, 0, ZOR_OUTMAP_MASKED},
      {"nothing hidden", 0, CPU_GFNI, ZOR_OUTMAP_GFNI},
      {"PCLMULQDQ baseline", CPU_MASK_PCLMUL_BASELINE, CPU_PCLMUL_AVX2, ZOR_OUTMAP_NIBBLE},
      {"GFNI hidden", CPU_GFNI, CPU_PCLMUL_AVX2, ZOR_OUTMAP_NIBBLE},
      {"AVX512 hidden", CPU_AVX512, CPU_GFNI, ZOR_OUTMAP_GFNI},
      {"PCLMULQDQ and AVX2 hidden", CPU_PCLMUL_AVX2, 0, ZOR_OUTMAP_MASKED},
      {"all hidden again", ~0u, 0, ZOR_OUTMAP_MASKED},
  };
  for (const auto& r : rows) {
    if ((has & r.needs) != r.needs) continue;
    SCOPED_TRACE(r.name);
    cpu_set_mask(r.mask);
    unsigned long before[ZOR_OUTMAP_KERNELS], after[ZOR_OUTMAP_KERNELS];
    for (int k = 0; k < ZOR_OUTMAP_KERNELS; k++) before[k] = zor_outmap_runs(k);
    Bytes out(ZOR_PUBLICKEY_BYTES, 0x77);
    ASSERT_EQ(zor_derive_pubkey_threads(out.data(), fk(), 2), 1);
    for (int k = 0; k < ZOR_OUTMAP_KERNELS; k++) after[k] = zor_outmap_runs(k);
    for (int k = 0; k < ZOR_OUTMAP_KERNELS; k++)
      EXPECT_EQ(after[k] - before[k], k == r.want ? 1u : 0u) << "kernel " << k;
    EXPECT_EQ(0, std::memcmp(out.data(), pk(), kPkBody));
  }
  cpu_set_mask(0);
}

TEST(PublicKey, SameSeedSamePublicKey) {
  Bytes pk1(ZOR_PUBLICKEY_BYTES, 0), pk2(ZOR_PUBLICKEY_BYTES, 1);
  Bytes sk1(ZOR_SECRETKEY_BYTES, 0), sk2(ZOR_SECRETKEY_BYTES, 1);
  seed(30);
  ASSERT_EQ(zor_genkey(pk1.data(), sk1.data()), 1);
  seed(30);
  ASSERT_EQ(zor_genkey(pk2.data(), sk2.data()), 1);
  EXPECT_EQ(0, std::memcmp(pk1.data(), pk2.data(), kPkBody));
  EXPECT_EQ(0, std::memcmp(sk1.data(), sk2.data(), kBody));
  EXPECT_EQ(pk1[kPkBody], 0);
  EXPECT_EQ(pk2[kPkBody], 1);
}

// ---------------------------------------------------------------------------
// Inversion

Bytes pub_eval(const uint8_t* pk, const Bytes& x) {
  Bytes y(52);
  zor_pubmap_eval(y.data(), pk, x.data());
  return y;
}

// Inverting the secret map's value at x0, with its removed bits and the
// vinegar of S(x0), returns x0 whenever the root is unique.
TEST_F(Trapdoor, InversionRoundTrip) {
  std::mt19937_64 g(9);
  unsigned ok = 0;
  for (int n = 0; n < 16; n++) {
    Bytes x0 = random_bytes(g, 60);
    x0[59] &= 0x0f;
    const Bytes o = secret_map(fk(), x0);
    Bytes w = apply(fk() + ZOR_SK_S_MAT, 476, 60, x0.data());
    for (unsigned b = 0; b < 60; b++) w[b] ^= fk()[ZOR_SK_S_VEC + b];
    Bytes vin(w.begin() + 56, w.end());
    Bytes x(60, 0xee), x2(60, 0x11);
    const int r = InvHFEv_(x.data(), sk(), o.data(), o.data() + 52, vin.data());
    ASSERT_TRUE(r == 0 || r == 1);
    if (r == 1) {
      ok++;
      EXPECT_EQ(x, x0);
      EXPECT_EQ(pub_eval(pk(), x), Bytes(o.begin(), o.begin() + 52));
    } else {
      EXPECT_EQ(x, Bytes(60, 0));
    }
    // Deterministic, and vinegar bits 28..31 play no part.
    vin[3] ^= 0xf0;
    EXPECT_EQ(InvHFEv_(x2.data(), sk(), o.data(), o.data() + 52, vin.data()), r);
    EXPECT_EQ(x2, x);
  }
  EXPECT_GT(ok, 0u);
}

TEST_F(Trapdoor, InversionOfRandomTargets) {
  std::mt19937_64 g(10);
  unsigned ok = 0;
  for (int n = 0; n < 12; n++) {
    const Bytes t = random_bytes(g, 52), m = random_bytes(g, 4), vin = random_bytes(g, 4);
    Bytes x(60, 0xee);
    if (InvHFEv_(x.data(), sk(), t.data(), m.data(), vin.data()) == 1) {
      ok++;
      EXPECT_EQ(x[59] & 0xf0, 0);
      EXPECT_EQ(pub_eval(pk(), x), t);
      const Bytes o = secret_map(fk(), x);
      EXPECT_EQ(Bytes(o.begin() + 52, o.end()), m);
    } else {
      EXPECT_EQ(x, Bytes(60, 0));
    }
  }
  EXPECT_GT(ok, 0u);
}

// The result of the central-equation solver is 0 exactly when its output
// solves F(X; v) = z; the vinegar bytes are copied behind X.
TEST_F(Trapdoor, CentralSolverResultMatchesCheck) {
  std::mt19937_64 g(11);
  for (int n = 0; n < 12; n++) {
    const Bytes z = random_bytes(g, kFe), vin = random_bytes(g, 4);
    Bytes out(60);
    const zor_test::ReportLog log;
    const int r = zor_ivs_central_map(out.data(), sk(), z.data(), vin.data());
    const std::string printed = log.str();
    EXPECT_EQ(Bytes(out.begin() + 56, out.end()), vin);
    EXPECT_EQ(r == 0, central(sk(), out) == z) << "result " << r;
    EXPECT_TRUE(r == 0 || r == -1) << "result " << r;
    EXPECT_EQ(printed.find("ret succ but not zero"), std::string::npos);
  }
}

// With z = F(0; v), X = 0 is a root, so the root finder never reports a
// unique non-zero root. When 0 is the only root its gcd is a multiple of X
// and the value it leaves is 0, which solves the equation: the result is 0
// with the "!succ" diagnostic; otherwise -1 and nothing reported. The line
// goes to the report hook only: standard output stays empty.
TEST_F(Trapdoor, CentralSolverZeroRootDiagnostic) {
  unsigned zero_root = 0;
  for (uint32_t v = 1; v <= 12; v++) {
    const uint32_t vv = v * 0x01234567u;  // bits 28..31 set too
    const Bytes z = central(sk(), central_input(Bytes(kFe, 0).data(), vv));
    uint8_t vin[4];
    std::memcpy(vin, &vv, 4);
    Bytes out(60);
    testing::internal::CaptureStdout();
    int r;
    std::string printed;
    {
      const zor_test::ReportLog log;
      r = zor_ivs_central_map(out.data(), sk(), z.data(), vin);
      printed = log.str();
    }
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    if (r == 0) {
      zero_root++;
      EXPECT_EQ(printed, "ret !succ but zero.!!!!\n");
      EXPECT_EQ(central(sk(), out), z);
    } else {
      EXPECT_EQ(r, -1);
      EXPECT_EQ(printed, "");
    }
  }
  EXPECT_GT(zero_root, 0u);
}

// zor_secmap draws 4 bytes of minus value and 4 per vinegar attempt, and its
// preimage is the one InvHFEv_ finds with the same draws.
TEST_F(Trapdoor, SecmapDrawsMatchReplay) {
  prng_dump_set(1);
  std::mt19937_64 g(12);
  for (unsigned tag = 40; tag < 42; tag++) {
    const Bytes t = random_bytes(g, 52);
    Bytes x(60);
    seed(tag);
    const int from = recorded_count();
    const int r = zor_secmap(x.data(), sk(), t.data());
    const int used = recorded_count() - from;

    seed(tag);
    uint8_t m[4], vin[4];
    prng_bytes(m, 4);
    Bytes want(60);
    unsigned attempts = 0;
    int inv = 0;
    while (!inv && attempts < ZOR_SECMAP_TRIES) {
      prng_bytes(vin, 4);
      attempts++;
      inv = InvHFEv_(want.data(), sk(), t.data(), m, vin);
    }
    EXPECT_EQ(r, inv);
    EXPECT_EQ(used, static_cast<int>(4 + 4 * attempts));
    ASSERT_EQ(r, 1);
    EXPECT_EQ(x, want);
    EXPECT_EQ(pub_eval(pk(), x), t);
  }
}

TEST_F(Trapdoor, CanSignNeedsLeadingCoefficient) {
  EXPECT_EQ(zor_sk_can_sign(sk()), 1);
  Bytes key(ZOR_SECRETKEY_BYTES, 0);
  EXPECT_EQ(zor_sk_can_sign(key.data()), 0);
  uint8_t* lead = key.data() + ZOR_SK_F_FIXED + kFe * 45;
  lead[55] = 0x80;
  EXPECT_EQ(zor_sk_can_sign(key.data()), 1);
  Bytes cleared(sk(), sk() + ZOR_SECRETKEY_BYTES);
  std::memset(cleared.data() + ZOR_SK_F_FIXED + kFe * 45, 0, kFe);
  EXPECT_EQ(zor_sk_can_sign(cleared.data()), 0);
}

}  // namespace
