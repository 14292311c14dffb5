// GF(2^448) arithmetic against a plain bitwise reference: schoolbook
// carry-less multiplication and long division by the field polynomial.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "both_paths.h"
#include "cpu.h"
#include "gf2ext448.h"
#include "rootfind.h"

using namespace zor;

// The product of each field path, out of line.
namespace zor {
namespace soft {
void gf2ext448_product(gf2ext448 out, const gf2ext448 a, const gf2ext448 b);
}
#if defined(__x86_64__)
namespace pclmul {
void gf2ext448_product(gf2ext448 out, const gf2ext448 a, const gf2ext448 b);
}
#elif defined(__aarch64__)
namespace pmull {
void gf2ext448_product(gf2ext448 out, const gf2ext448 a, const gf2ext448 b);
}
#endif
}  // namespace zor

namespace {

using elem = std::array<uint64_t, 7>;
using wide = std::array<uint64_t, 14>;

elem load(const gf2ext448 a) {
  elem e;
  std::memcpy(e.data(), a, 56);
  return e;
}
void store(gf2ext448 out, const elem& e) {
  std::memcpy(out, e.data(), 56);
}

bool bit(const uint64_t* w, int i) {
  return (w[i / 64] >> (i % 64)) & 1;
}
void flip(uint64_t* w, int i) {
  w[i / 64] ^= uint64_t{1} << (i % 64);
}

wide ref_clmul(const elem& a, const elem& b) {
  wide p{};
  for (int i = 0; i < 448; i++)
    if (bit(a.data(), i))
      for (int j = 0; j < 448; j++)
        if (bit(b.data(), j)) flip(p.data(), i + j);
  return p;
}

// Long division by f = x^448 + x^7 + x^5 + x^4 + x^3 + x^2 + 1.
elem ref_reduce(wide p) {
  for (int i = 895; i >= 448; i--)
    if (bit(p.data(), i))
      for (int e : {448, 7, 5, 4, 3, 2, 0}) flip(p.data(), i - 448 + e);
  elem r;
  std::copy(p.begin(), p.begin() + 7, r.begin());
  return r;
}

elem ref_mul(const elem& a, const elem& b) {
  return ref_reduce(ref_clmul(a, b));
}

elem lib_mul(const elem& a, const elem& b) {
  gf2ext448 x, y, z;
  store(x, a);
  store(y, b);
  gf2ext448_mul(z, x, y);
  return load(z);
}
elem lib_squ(const elem& a) {
  gf2ext448 x, z;
  store(x, a);
  gf2ext448_squ(z, x);
  return load(z);
}

elem monomial(int i) {
  elem e{};
  flip(e.data(), i);
  return e;
}
elem ones() {
  elem e;
  e.fill(~uint64_t{0});
  return e;
}

std::vector<elem> edge_elements() {
  std::vector<elem> v = {elem{},        monomial(0),   monomial(1),   monomial(63),
                         monomial(64),  monomial(255), monomial(256), monomial(383),
                         monomial(384), monomial(447), ones()};
  elem alt;
  alt.fill(0xaaaaaaaaaaaaaaaaull);
  v.push_back(alt);
  elem top{};
  top[6] = ~uint64_t{0};
  v.push_back(top);
  return v;
}

elem random_elem(std::mt19937_64& g) {
  elem e;
  for (auto& w : e) w = g();
  return e;
}

// The 128-bit carry-less product of two words, bit by bit.
std::pair<uint64_t, uint64_t> ref_clmul64(uint64_t a, uint64_t b) {
  uint64_t lo = 0, hi = 0;
  for (int i = 0; i < 64; i++)
    if ((a >> i) & 1) {
      lo ^= b << i;
      if (i) hi ^= b >> (64 - i);
    }
  return {lo, hi};
}

// The portable word product where its five bit classes are fullest (all
// ones, one class full), at the top and bottom bits, and at random.
TEST(Clmul64, MatchesBitwiseProduct) {
  std::vector<uint64_t> v = {0, 1, uint64_t{1} << 63, ~uint64_t{0}, 0x8000000000000001ull};
  for (int k = 0; k < 5; k++) v.push_back(clmul_class(k));
  v.push_back(~clmul_class(2));
  std::mt19937_64 g(4);
  for (int i = 0; i < 200; i++) v.push_back(g());
  for (uint64_t a : v)
    for (uint64_t b : v) {
      const v128 p = clmul64(a, b);
      ASSERT_EQ(std::make_pair(v128_word(p, 0), v128_word(p, 1)), ref_clmul64(a, b))
          << std::hex << a << " * " << b;
    }
}

// Every lane the build has: the portable one inline (this source) and out of
// line, and the PCLMULQDQ or PMULL one where the CPU has it.
TEST(Gf448Mul, EveryLaneMatchesSchoolbookOnEdgeAndRandomInputs) {
  using product = void (*)(gf2ext448, const gf2ext448, const gf2ext448);
  const struct {
    const char* name;
    product fn;
    unsigned needs;
  } lanes[] = {
    {"portable, inline", gf2ext448_mul, 0},
    {"portable", soft::gf2ext448_product, 0},
#if defined(__x86_64__)
    {"PCLMULQDQ", pclmul::gf2ext448_product, CPU_PCLMUL_AVX2},
#endif
  };
  std::vector<elem> v = edge_elements();
  std::mt19937_64 g(1);
  for (int i = 0; i < 40; i++) v.push_back(random_elem(g));
  int ran = 0;
  for (const auto& lane : lanes) ran += (cpu_detected_features() & lane.needs) == lane.needs;
  EXPECT_GE(ran, 2);
  for (const elem& a : v)
    for (const elem& b : v) {
      const elem want = ref_mul(a, b);
      gf2ext448 x, y, z;
      store(x, a);
      store(y, b);
      for (const auto& lane : lanes) {
        if ((cpu_detected_features() & lane.needs) != lane.needs) continue;
        lane.fn(z, x, y);
        ASSERT_EQ(load(z), want) << lane.name;
      }
    }
}

TEST(Gf448Squ, MatchesSchoolbookAndMul) {
  std::vector<elem> v = edge_elements();
  std::mt19937_64 g(2);
  for (int i = 0; i < 300; i++) v.push_back(random_elem(g));
  for (const elem& a : v) {
    ASSERT_EQ(lib_squ(a), ref_mul(a, a));
    ASSERT_EQ(lib_squ(a), lib_mul(a, a));
  }
}

TEST(Gf448Reduce, MatchesLongDivisionOnAnyFourteenWords) {
  std::mt19937_64 g(3);
  std::vector<wide> v;
  wide all;
  all.fill(~uint64_t{0});
  v.push_back(all);
  v.push_back(wide{});
  for (int i = 0; i < 300; i++) {
    wide w;
    for (auto& x : w) x = g();
    v.push_back(w);
  }
  for (const wide& w : v) {
    gf2ext448 out;
    gf2ext448_reduce(out, w.data());
    ASSERT_EQ(load(out), ref_reduce(w));
  }
}

TEST(Gf448, KnownValues) {
  elem e{};
  e[0] = 0xbd;
  EXPECT_EQ(lib_mul(monomial(447), monomial(1)), e);  // x^448 = r(x)

  elem s{};  // x^894 = x^446 + x^12 + x^8 + x^6 + x^5 + x^4 + x^3 + x + 1
  s[0] = 0x117b;
  s[6] = uint64_t{1} << 62;
  EXPECT_EQ(lib_squ(monomial(447)), s);

  // All ones squared: p13 has every even bit set, folding into p7.
  EXPECT_EQ(lib_squ(ones()), lib_mul(ones(), ones()));
  EXPECT_EQ(lib_squ(ones()), ref_mul(ones(), ones()));

  elem x1 = ones();  // every coefficient but x^2, x^3, x^4, x^5, x^7
  x1[0] &= ~uint64_t{0xbc};
  EXPECT_EQ(lib_mul(ones(), monomial(1)), x1);

  std::mt19937_64 g(4);
  const elem a = random_elem(g);
  EXPECT_EQ(lib_mul(a, elem{}), elem{});
  EXPECT_EQ(lib_mul(monomial(0), a), a);
  gf2ext448 x, z;
  store(x, a);
  gf2ext448_add(z, x, x);
  EXPECT_EQ(load(z), elem{});
}

TEST(Gf448, DestinationMayAliasSources) {
  std::mt19937_64 g(5);
  for (int i = 0; i < 20; i++) {
    const elem a = random_elem(g), b = random_elem(g);
    const elem ab = ref_mul(a, b), aa = ref_mul(a, a);
    gf2ext448 x, y;
    store(x, a), store(y, b);
    gf2ext448_mul(x, x, y);
    EXPECT_EQ(load(x), ab);
    store(x, a);
    gf2ext448_mul(y, x, y);
    EXPECT_EQ(load(y), ab);
    store(x, a);
    gf2ext448_mul(x, x, x);
    EXPECT_EQ(load(x), aa);
    store(x, a);
    gf2ext448_squ(x, x);
    EXPECT_EQ(load(x), aa);
    store(x, a), store(y, b);
    gf2ext448_add(x, x, y);
    elem s;
    for (int k = 0; k < 7; k++) s[k] = a[k] ^ b[k];
    EXPECT_EQ(load(x), s);
  }
}

// Elements that end exactly at a page followed by an inaccessible page, and
// elements surrounded by canary bytes: nothing outside the 56 bytes is read or
// written.
TEST(Gf448, TouchesOnlyTheElementsBytes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* m = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(m, MAP_FAILED);
  uint8_t* base = static_cast<uint8_t*>(m);
  ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
  uint8_t* end = base + page - 56;  // last element of the page
  uint8_t* prev = end - 56;

  std::mt19937_64 g(6);
  const elem a = random_elem(g), b = random_elem(g);
  store(prev, a);
  store(end, b);
  gf2ext448_mul(end, prev, end);
  EXPECT_EQ(load(end), ref_mul(a, b));
  store(end, b);
  gf2ext448_squ(end, end);
  EXPECT_EQ(load(end), ref_mul(b, b));
  store(end, b);
  gf2ext448_add(end, end, prev);
  gf2ext448_inv_sse(end, end);
  gf2ext448_mul(prev, prev, end);
  EXPECT_EQ(load(prev), ref_mul(a, load(end)));
  munmap(m, 2 * page);

  // Canaries on both sides, destination at an odd offset.
  std::vector<uint8_t> buf(56 * 3 + 2, 0xa5);
  uint8_t* d = buf.data() + 1 + 56;
  store(buf.data() + 1, a);
  store(buf.data() + 1 + 112, b);
  gf2ext448_mul(d, buf.data() + 1, buf.data() + 1 + 112);
  EXPECT_EQ(load(d), ref_mul(a, b));
  gf2ext448_squ(d, d);
  EXPECT_EQ(buf.front(), 0xa5);
  EXPECT_EQ(buf.back(), 0xa5);
  EXPECT_EQ(load(buf.data() + 1), a);
  EXPECT_EQ(load(buf.data() + 1 + 112), b);
}

// The unreduced helpers: a sum of products reduced once equals the sum of
// the reduced products, with the fixed factor prepared once.
TEST(Gf448Wide, AccumulatedProductsReduceOnce) {
  std::mt19937_64 g(7);
  const elem b = random_elem(g);
  gf2ext448 bb;
  store(bb, b);
  const gf448_fixed f = gf448_prepare(gf448_load(bb));
  gf448_wide acc;
  gf448_wide_zero(&acc);
  elem sum{};
  for (int i = 0; i < 50; i++) {
    const elem a = i < 2 ? (i ? ones() : monomial(447)) : random_elem(g);
    gf2ext448 aa;
    store(aa, a);
    gf448_mul_acc(&acc, gf448_load(aa), f);
    const elem p = ref_mul(a, b);
    for (int k = 0; k < 7; k++) sum[k] ^= p[k];
  }
  gf2ext448 out;
  gf448_store(out, gf448_reduce(acc));
  EXPECT_EQ(load(out), sum);
}

elem lib_inv(const elem& a) {
  gf2ext448 x, z;
  store(x, a);
  gf2ext448_inv_sse(z, x);
  return load(z);
}

TEST(Gf448Inv, KnownAndRandomValues) {
  EXPECT_EQ(lib_inv(monomial(0)), monomial(0));
  EXPECT_EQ(lib_inv(elem{}), elem{});
  elem ix{};  // x^447 + x^6 + x^4 + x^3 + x^2 + x
  ix[0] = 0x5e;
  ix[6] = uint64_t{1} << 63;
  EXPECT_EQ(lib_inv(monomial(1)), ix);
  std::vector<elem> v = {ones(), monomial(447), monomial(64)};
  std::mt19937_64 g(8);
  for (int i = 0; i < 30; i++) v.push_back(random_elem(g));
  zor_test::on_both_paths([&] {  // the PCLMULQDQ (or PMULL) and the portable path
    for (const elem& a : v) {
      const elem inv = lib_inv(a);
      EXPECT_EQ(ref_mul(a, inv), monomial(0));
      gf2ext448 x;
      store(x, a);
      gf2ext448_inv_sse(x, x);
      EXPECT_EQ(load(x), inv);
    }
  });
}

}  // namespace
