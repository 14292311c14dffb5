// The basis conversion tables and gfext_iso_convert: the tables against the
// tower field defined from scratch here, the conversion against a plain
// bit-by-bit matrix product, and the checked-in tables against the generator.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "both_paths.h"
#include "ct.h"
#include "gf2ext448.h"
#include "gfext_iso_448.h"
#include "rootfind.h"
#include "temp_dir.h"

using namespace zor;

namespace {

using Elem = std::array<uint8_t, 56>;
using Table = const uint8_t (*)[64];

Elem one() {
  Elem e{};
  e[0] = 1;
  return e;
}

Elem unit(int i) {
  Elem e{};
  e[i / 8] = static_cast<uint8_t>(1u << (i % 8));
  return e;
}

Elem row(Table t, int i) {
  Elem e;
  std::memcpy(e.data(), t[i], 56);
  return e;
}

// Under the constant-time checker every conversion here runs on secret input.
Elem convert(Table t, const Elem& in) {
  Elem x = in, out;
  ct::secret(x.data(), x.size());
  gfext_iso_convert(out.data(), t, x.data());
  ct::declassify(out.data(), out.size());  // compared by the test
  return out;
}

// The matrix product bit by bit, the plain definition of a conversion.
Elem convert_ref(Table t, const Elem& in) {
  Elem out{};
  for (int i = 0; i < 448; i++)
    if ((in[i / 8] >> (i % 8)) & 1)
      for (int j = 0; j < 56; j++) out[j] ^= t[i][j];
  return out;
}

Elem from_hex(const char* s) {
  Elem e{};
  for (int i = 0; i < 56; i++) {
    unsigned v = 0;
    EXPECT_EQ(std::sscanf(s + 2 * i, "%2x", &v), 1);
    e[i] = static_cast<uint8_t>(v);
  }
  return e;
}

std::string hex(const Elem& e) {
  std::string s;
  char buf[3];
  for (uint8_t b : e) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    s += buf;
  }
  return s;
}

std::mt19937_64& rng() {
  static std::mt19937_64 r(0x150448);
  return r;
}

Elem random_elem() {
  Elem e;
  for (auto& b : e) b = static_cast<uint8_t>(rng()());
  return e;
}

// ---- polynomial form --------------------------------------------------------

Elem pmul(const Elem& a, const Elem& b) {
  Elem r;
  gf2ext448_product(r.data(), a.data(), b.data());
  return r;
}

Elem add(const Elem& a, const Elem& b) {
  Elem r;
  for (int i = 0; i < 56; i++) r[i] = a[i] ^ b[i];
  return r;
}

Elem ppow(const Elem& a, int n) {
  Elem r = one();
  for (int i = 0; i < n; i++) r = pmul(r, a);
  return r;
}

// ---- tower form from its definition -----------------------------------------

// Product in the level-n field of the tower (2^n-bit elements): each level is
// the previous one extended by t^2 = t + c, c = 1, y, y*z for n = 1, 2, 3.
unsigned tmul(unsigned a, unsigned b, int n) {
  if (n == 0) return a & b;
  static constexpr unsigned kC[4] = {0, 1, 2, 8};
  const int h = 1 << (n - 1);
  const unsigned lm = (1u << h) - 1;
  const unsigned a0 = a & lm, a1 = a >> h, b0 = b & lm, b1 = b >> h;
  const unsigned hh = tmul(a1, b1, n - 1);
  const unsigned lo = tmul(a0, b0, n - 1) ^ tmul(hh, kC[n], n - 1);
  const unsigned hi = tmul(a0, b1, n - 1) ^ tmul(a1, b0, n - 1) ^ hh;
  return lo | (hi << h);
}

uint8_t mul256(uint8_t a, uint8_t b) {
  return static_cast<uint8_t>(tmul(a, b, 3));
}

// Product in GF(256)[u] / (u^56 + y*u^3 + u + w).
Elem tower_mul(const Elem& a, const Elem& b) {
  std::array<uint8_t, 111> p{};
  for (int i = 0; i < 56; i++)
    for (int j = 0; j < 56; j++) p[i + j] ^= mul256(a[i], b[j]);
  for (int k = 110; k >= 56; k--) {
    p[k - 53] ^= mul256(0x02, p[k]);  // y
    p[k - 55] ^= p[k];
    p[k - 56] ^= mul256(0x10, p[k]);  // w
  }
  Elem r;
  std::copy(p.begin(), p.begin() + 56, r.begin());
  return r;
}

// ---- the tables against the definitions -------------------------------------

struct TellingRow {
  const char* table_name;
  Table table;
  int row;
  const char* value;
};

const TellingRow kTellingRows[] = {
    {"gf2448to25656", gf2448to25656, 1,
     "ef97ae21d6fdc59e69a0d0977b8b6fcc08aaff23f06c0f2bf0d58740992b95d0"
     "fec5aeffb5215b19157b9c5ff883f0f4fc1fe7a97de87b00"},
    {"gf2448to25656", gf2448to25656, 2,
     "e2ca467434dc84e3e16fc65874359beffd118e6fde6a9a84ac37da614c45ad30"
     "1803fa3059f19379e07f50f614abb128ce3a2b02d1846788"},
    {"gf2448to25656", gf2448to25656, 447,
     "c1abf4076bd577828658474b084f42198e8f95f5107658c8c560e8c49c3dac6b"
     "60299597bcc327acd12aae65af7e75df9a0b9ca5641e1601"},
    {"gf25656to2448", gf25656to2448, 1,
     "ba0a0f0b7149de99d887bce6eba5befe24c3c52f36de307045e0ac6084de30c7"
     "19f997a4c352c5607bbaa9c3fdfa028cc8af2470a4bbff5f"},
    {"gf25656to2448", gf25656to2448, 2,
     "07b00fdefd667e7e7d49a10624297a168ad48d82a70ad056e1c95064c9766479"
     "a996aa91b4a6c1d4bc6c10c86456cd961969fc69afeaed66"},
    {"gf25656to2448", gf25656to2448, 4,
     "eba03edc68a4e12264915a0251f519b892dae7626a5568341b2fce4633a3656e"
     "923f484a191dc15e421d8858362083724f75dfa94e7490a6"},
    {"gf25656to2448", gf25656to2448, 8,
     "34c8f870c62c7b1e7993649a43dbbf838a072a1d94bcbb9ad7bbcc8982faae5f"
     "f249e101fa3250ecdfe62a00994d1d961e33c7f96f8d88b7"},
    {"gf25656to2448", gf25656to2448, 447,
     "acbd04c225192042277bab54da9b443a36d3845b65066492cc93f8225308b28c"
     "67c58e5b348222df1cb44578aff7dbc8c2bff4433173197f"},
};

TEST(IsoTables, TellingRows) {
  for (const auto& t : kTellingRows)
    EXPECT_EQ(hex(row(t.table, t.row)), hex(from_hex(t.value))) << t.table_name << " row " << t.row;
  EXPECT_EQ(row(gf2448to25656, 0), one());
  EXPECT_EQ(row(gf25656to2448, 0), one());
}

TEST(IsoTables, PaddingIsZero) {
  for (Table t : {gf2448to25656, gf25656to2448})
    for (int i = 0; i < 448; i++)
      for (int j = 56; j < 64; j++) ASSERT_EQ(t[i][j], 0) << "row " << i << " byte " << j;
}

// Row i of the forward table is r^i in tower arithmetic, r is a root of
// f(t) = t^448 + t^7 + t^5 + t^4 + t^3 + t^2 + 1, and the smallest of its
// conjugates as a little-endian integer.
TEST(IsoTables, ForwardRowsArePowersOfTheSmallestRoot) {
  const Elem r = row(gf2448to25656, 1);
  for (int i = 1; i < 448; i++)
    ASSERT_EQ(row(gf2448to25656, i), tower_mul(row(gf2448to25656, i - 1), r)) << "row " << i;
  Elem low{};  // r^7 + r^5 + r^4 + r^3 + r^2 + 1
  for (int e : {0, 2, 3, 4, 5, 7}) low = add(low, row(gf2448to25656, e));
  EXPECT_EQ(tower_mul(row(gf2448to25656, 447), r), low);

  auto less_le = [](const Elem& a, const Elem& b) {
    return std::lexicographical_compare(a.rbegin(), a.rend(), b.rbegin(), b.rend());
  };
  Elem c = r;
  for (int i = 1; i < 448; i++) {
    c = tower_mul(c, c);
    ASSERT_NE(c, r) << "r has only " << i << " conjugates";
    EXPECT_TRUE(less_le(r, c)) << "conjugate r^(2^" << i << ") is smaller";
  }
  EXPECT_EQ(tower_mul(c, c), r);
}

// The inverse table sends the tower generators y, z, w, u (bits 1, 2, 4, 8) to
// elements that satisfy the defining relations in polynomial form, and every
// other row is the product of the generators its bit number selects.
TEST(IsoTables, InverseRowsAreProductsOfGenerators) {
  const Elem Y = row(gf25656to2448, 1), Z = row(gf25656to2448, 2);
  const Elem W = row(gf25656to2448, 4), U = row(gf25656to2448, 8);
  EXPECT_EQ(pmul(Y, Y), add(Y, one()));
  EXPECT_EQ(pmul(Z, Z), add(Z, Y));
  EXPECT_EQ(pmul(W, W), add(W, pmul(Y, Z)));
  EXPECT_EQ(ppow(U, 56), add(add(pmul(Y, ppow(U, 3)), U), W));
  EXPECT_NE(Y, one());

  for (int k : {0, 1, 2, 3, 7, 28, 54, 55}) {
    const Elem uk = ppow(U, k);
    for (int b = 0; b < 8; b++) {
      Elem e = uk;
      if (b & 1) e = pmul(e, Y);
      if (b & 2) e = pmul(e, Z);
      if (b & 4) e = pmul(e, W);
      EXPECT_EQ(row(gf25656to2448, 8 * k + b), e) << "row " << 8 * k + b;
    }
  }
}

// ---- the conversion -----------------------------------------------------------

// Each single bit selects its own row, and the other table undoes it: together
// the two tables are inverse matrices.
TEST(IsoConvert, UnitVectorsSelectRowsAndInvert) {
  for (Table t : {gf2448to25656, gf25656to2448}) {
    const Table back = t == gf2448to25656 ? gf25656to2448 : gf2448to25656;
    for (int i = 0; i < 448; i++) {
      const Elem img = convert(t, unit(i));
      ASSERT_EQ(img, row(t, i)) << "bit " << i;
      ASSERT_EQ(convert(back, img), unit(i)) << "bit " << i;
    }
  }
}

TEST(IsoConvert, ZeroAndOne) {
  for (Table t : {gf2448to25656, gf25656to2448}) {
    EXPECT_EQ(convert(t, Elem{}), Elem{});
    EXPECT_EQ(convert(t, one()), one());
  }
}

TEST(IsoConvert, MatchesPlainProductAndRoundTrips) {
  std::vector<Elem> inputs;
  Elem all;
  all.fill(0xff);
  inputs.push_back(all);
  for (int i = 0; i < 200; i++) inputs.push_back(random_elem());
  zor_test::on_both_paths([&] {  // the AVX2 and the plain conversion
    for (const Elem& a : inputs)
      for (Table t : {gf2448to25656, gf25656to2448}) {
        const Table back = t == gf2448to25656 ? gf25656to2448 : gf2448to25656;
        const Elem b = convert(t, a);
        ASSERT_EQ(b, convert_ref(t, a)) << hex(a);
        ASSERT_EQ(convert(back, b), a) << hex(a);
      }
  });
}

// A table other than the two built-in ones: the general row path, whose
// result must ignore bytes 56..63 of the rows.
TEST(IsoConvert, OtherTableIgnoresRowPadding) {
  std::vector<std::array<uint8_t, 64>> rows(448), clean(448);
  for (int i = 0; i < 448; i++) {
    for (auto& b : rows[i]) b = static_cast<uint8_t>(rng()());
    clean[i] = rows[i];
    std::fill(clean[i].begin() + 56, clean[i].end(), 0);
  }
  const auto t = reinterpret_cast<Table>(rows.data());
  const auto tc = reinterpret_cast<Table>(clean.data());
  for (int n = 0; n < 100; n++) {
    const Elem a = n < 448 / 8 ? unit(8 * n + n % 8) : random_elem();
    const Elem b = convert(t, a);
    ASSERT_EQ(b, convert_ref(t, a)) << hex(a);
    ASSERT_EQ(b, convert(tc, a)) << hex(a);
  }
}

// Exactly the 56 output bytes are written, at any alignment, and the input
// is read at any alignment.
TEST(IsoConvert, WritesExactlyTheOutputBytes) {
  const Elem a = random_elem();
  for (Table t : {gf2448to25656, gf25656to2448}) {
    const Elem want = convert_ref(t, a);
    for (int off = 0; off < 8; off++) {
      std::array<uint8_t, 80> out, in;
      out.fill(0xa5);
      in.fill(0x5a);
      std::memcpy(in.data() + off, a.data(), 56);
      gfext_iso_convert(out.data() + off, t, in.data() + off);
      EXPECT_TRUE(std::memcmp(out.data() + off, want.data(), 56) == 0) << "offset " << off;
      for (int i = 0; i < 80; i++) {
        if (i < off || i >= off + 56) {
          ASSERT_EQ(out[i], 0xa5) << "offset " << off << " byte " << i;
        }
      }
    }
  }
}

// psi is a field isomorphism: products and sums agree in the two forms.
TEST(IsoConvert, Multiplicative) {
  for (int n = 0; n < 50; n++) {
    const Elem a = random_elem(), b = random_elem();
    const Elem ta = convert(gf2448to25656, a), tb = convert(gf2448to25656, b);
    ASSERT_EQ(convert(gf2448to25656, pmul(a, b)), tower_mul(ta, tb)) << hex(a) << " " << hex(b);
    ASSERT_EQ(convert(gf2448to25656, add(a, b)), add(ta, tb));
    ASSERT_EQ(convert(gf25656to2448, tower_mul(ta, tb)), pmul(a, b));
  }
}

// ---- the checked-in tables are the generator's output -----------------------

using zor_test::read_file;

TEST(IsoGenerator, RegeneratesTheCheckedInTables) {
  const std::string gen = ZOR_GEN_DIR "/gen_iso_tables";
  ASSERT_EQ(access(gen.c_str(), X_OK), 0) << gen << " is not built";
  const zor_test::TempDir dir("zor-iso");
  const std::string out = dir.path("tables.inc").string();
  const int rc = std::system(("'" + gen + "' '" + out + "'").c_str());
  const std::string fresh = read_file(out);
  ASSERT_EQ(rc, 0);
  const std::string checked_in = read_file(ZOR_SOURCE_DIR "/lib/gfext_iso_448_tables.inc");
  ASSERT_FALSE(checked_in.empty());
  EXPECT_TRUE(fresh == checked_in)
      << "generator output (" << fresh.size()
      << " bytes) differs from lib/gfext_iso_448_tables.inc (" << checked_in.size() << " bytes)";
}

}  // namespace
