// GF(2^448) = GF(2)[x] / (x^448 + x^7 + x^5 + x^4 + x^3 + x^2 + 1) on the
// carry-less multiply. An element is seven little-endian 64-bit words (56
// bytes, no alignment); every operation reads and writes exactly those 56
// bytes. Outputs may alias inputs. No branches, tables or data-dependent
// addresses. A source gets the PCLMULQDQ lane when it defines
// ZOR_FIELD_PCLMUL inside a PCLMULQDQ and AVX2 target region, else the
// portable one; both give the same bits.
#pragma once
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "field_path.h"

#if defined(__x86_64__)
#include <emmintrin.h>  // SSE2, part of every x86-64
#endif
#if defined(ZOR_FIELD_PCLMUL)
#include <immintrin.h>
#endif
#if defined(ZOR_FIELD_PMULL)
#include <arm_neon.h>
#endif

namespace zor {

typedef uint8_t gf2ext448[56];
// Guards the kernel sources, which must see this header first inside their
// target region.
#define ZOR_GF2EXT448_H 1

// Two 64-bit words, word 0 first: the register type of one 128-bit lane.
// On x86-64 it is the SSE2 register type itself, elsewhere the compiler's
// generic vector of the same shape; either takes ^, & and [i].
#if defined(__x86_64__)
using v128 = __m128i;
#else
typedef long long v128 __attribute__((vector_size(16)));
#endif

static inline v128 v128_make(uint64_t w0, uint64_t w1) {
  v128 r = {static_cast<long long>(w0), static_cast<long long>(w1)};
  return r;
}
static inline uint64_t v128_word(v128 a, int i) {
  return static_cast<uint64_t>(a[i]);
}

// The field arithmetic is written once over a vector type holding one
// element's words per 128-bit lane (v128 here; the root finder's wider
// kernels hold two or four elements side by side). The data types take a tag
// T naming the vector type T::v; the operations come from a lane traits
// class L with L::tag = T (lane_soft, lane128 and lane_pmull below).
struct gf448_xmm {
  using v = v128;
};

// An element in registers: v[0] = (w0, w1), v[1] = (w2, w3), v[2] = (w4, w5),
// v[3] = (w6, 0) in every lane.
template <class T>
struct gf448_lv {
  typename T::v v[4];
};
// An unreduced product: p[i] = (p_2i, p_2i+1), 14 words. Sums of products
// may be accumulated here and reduced once (reduction is linear).
template <class T>
struct gf448_lwide {
  typename T::v p[7];
};
// A multiplier with its Karatsuba operand sums formed once, for loops that
// multiply many values by the same factor.
template <class T>
struct gf448_lfixed {
  typename T::v k2[6];   // the six two-word operands of the two K4 products
  typename T::v k2f[6];  // their folds (s0 ^ s1) in the low word
  typename T::v k3[3];   // b4, b6 | b4^b5, b5^b6 | b4^b6, b4^b5^b6 (low, high)
};

using gf448_v = gf448_lv<gf448_xmm>;
using gf448_wide = gf448_lwide<gf448_xmm>;
using gf448_fixed = gf448_lfixed<gf448_xmm>;

// x^448 = x^7 + x^5 + x^4 + x^3 + x^2 + 1 = 0xbd, the factor every fold of
// the reduction multiplies by.
constexpr long long GF448_REDUCER = 0xbd;

// Internal linkage on purpose: the kernel sources compile these with wider
// target options, and no copy of theirs may stand in for the baseline one.
namespace {

// clmul64 is the 128-bit carry-less product of two words in plain integer
// arithmetic, for any 64-bit CPU. Each operand is split into five classes
// of bits by index mod 5 (at most 13 bits each, four-bit holes between
// them); an integer product of two classes then sums at most 13 terms per
// bit position, which fits in the five bits up to the next position of the
// same class, so every bit of class (i + j) mod 5 is the parity of its terms
// and carries land only in bits that are masked off. 25 multiplies, no
// tables and no branches.
constexpr uint64_t clmul_class(int k) {
  uint64_t m = 0;
  for (int i = k; i < 64; i += 5) m |= uint64_t{1} << i;
  return m;
}

inline v128 clmul64(uint64_t a, uint64_t b) {
  using u128 = unsigned __int128;
  constexpr uint64_t m[5] = {clmul_class(0), clmul_class(1), clmul_class(2), clmul_class(3),
                             clmul_class(4)};
  uint64_t ac[5], bc[5];
  for (int i = 0; i < 5; i++) ac[i] = a & m[i], bc[i] = b & m[i];
  u128 z[5] = {};
  for (int i = 0; i < 5; i++)
    for (int j = 0; j < 5; j++) z[(i + j) % 5] ^= static_cast<u128>(ac[i]) * bc[j];
  // Bit 64 + t of the product is of class (t + 4) mod 5.
  uint64_t lo = 0, hi = 0;
  for (int k = 0; k < 5; k++) {
    lo |= static_cast<uint64_t>(z[k]) & m[k];
    hi |= static_cast<uint64_t>(z[k] >> 64) & m[(k + 1) % 5];
  }
  return v128_make(lo, hi);
}

// The portable lane: one 128-bit lane as two words, the products from
// clmul64. Selector bit 0 picks the word of the first operand, bit 4 that of
// the second, as in the carry-less multiply instructions.
struct lane_soft {
  using tag = gf448_xmm;
  using v = v128;
  static v x(v a, v b) { return a ^ b; }
  template <int I>
  static v clmul(v a, v b) {
    return clmul64(v128_word(a, I & 1), v128_word(b, (I >> 4) & 1));
  }
  static v shl8(v a) { return v128_make(0, v128_word(a, 0)); }                     // (0, a0)
  static v shr8(v a) { return v128_make(v128_word(a, 1), 0); }                     // (a1, 0)
  static v hi64(v a) { return v128_make(v128_word(a, 1), v128_word(a, 1)); }       // (a1, a1)
  static v lo64(v a, v b) { return v128_make(v128_word(a, 0), v128_word(b, 0)); }  // (a0, b0)
  static v mid64(v hi, v lo) {
    return v128_make(v128_word(lo, 1), v128_word(hi, 0));  // (lo1, hi0)
  }
  static v set1(long long c) { return v128_make(c, c); }
  static v low_word(v a) { return v128_make(v128_word(a, 0), 0); }
};

#if defined(ZOR_FIELD_PCLMUL)
// The lane on PCLMULQDQ; only sources compiled for that target see it.
struct lane128 {
  using tag = gf448_xmm;
  using v = __m128i;
  static v x(v a, v b) { return _mm_xor_si128(a, b); }
  template <int I>
  static v clmul(v a, v b) {
    return _mm_clmulepi64_si128(a, b, I);
  }
  // Word moves stay within each 128-bit lane at every width.
  static v shl8(v a) { return _mm_slli_si128(a, 8); }                // (0, a0)
  static v shr8(v a) { return _mm_srli_si128(a, 8); }                // (a1, 0)
  static v hi64(v a) { return _mm_unpackhi_epi64(a, a); }            // (a1, a1)
  static v lo64(v a, v b) { return _mm_unpacklo_epi64(a, b); }       // (a0, b0)
  static v mid64(v hi, v lo) { return _mm_alignr_epi8(hi, lo, 8); }  // (lo1, hi0)
  static v set1(long long c) { return _mm_set1_epi64x(c); }
  // Clears the high word with a mask the compiler cannot see through: left
  // to itself it emits the register form of VMOVQ, which valgrind cannot run.
  static v low_word(v a) {
    __m128i low = _mm_set_epi64x(0, -1);
    __asm__("" : "+x"(low));
    return _mm_and_si128(a, low);
  }
};
using gf448_lane = lane128;
#elif defined(ZOR_FIELD_PMULL)
// The lane on the aarch64 64-bit polynomial multiply (PMULL); only sources
// compiled for that target see it. The word moves are the portable ones.
struct lane_pmull : lane_soft {
  template <int I>
  static v clmul(v a, v b) {
    const poly128_t p = vmull_p64(static_cast<poly64_t>(v128_word(a, I & 1)),
                                  static_cast<poly64_t>(v128_word(b, (I >> 4) & 1)));
    return reinterpret_cast<v>(vreinterpretq_s64_p128(p));
  }
};
using gf448_lane = lane_pmull;
#else
using gf448_lane = lane_soft;
#endif

template <class L>
inline typename L::v gf448_lfold(typename L::v s) {
  return L::x(s, L::hi64(s));  // s0 ^ s1 in the low word
}

template <class L>
inline gf448_lfixed<typename L::tag> gf448_lprepare(const gf448_lv<typename L::tag>& b) {
  gf448_lfixed<typename L::tag> f;
  const auto m0 = L::x(b.v[0], b.v[2]);
  const auto m1 = L::x(b.v[1], b.v[3]);
  f.k2[0] = b.v[0];
  f.k2[1] = b.v[1];
  f.k2[2] = L::x(b.v[0], b.v[1]);
  f.k2[3] = m0;
  f.k2[4] = m1;
  f.k2[5] = L::x(m0, m1);
  for (int i = 0; i < 6; i++) f.k2f[i] = gf448_lfold<L>(f.k2[i]);
  const auto h = b.v[2];                  // (b4, b5)
  const auto b6 = b.v[3];                 // (b6, 0)
  const auto b45 = gf448_lfold<L>(h);     // b4 ^ b5
  const auto b56 = L::x(L::shr8(h), b6);  // b5 ^ b6
  const auto b46 = L::x(h, b6);           // b4 ^ b6 (low)
  const auto b456 = L::x(b45, b6);        // b4 ^ b5 ^ b6
  f.k3[0] = L::lo64(h, b6);
  f.k3[1] = L::lo64(b45, b56);
  f.k3[2] = L::lo64(b46, b456);
  return f;
}

// The Karatsuba recombinations, shared with the root finder, which forms
// the products elsewhere and sums them first.
// Two words from the products l = s0 t0, h = s1 t1, m = (s0^s1)(t0^t1).
template <class L>
inline void gf448_lk2_join(typename L::v* lo, typename L::v* hi, typename L::v l, typename L::v h,
                           typename L::v m) {
  m = L::x(m, L::x(l, h));
  *lo = L::x(l, L::shl8(m));
  *hi = L::x(h, L::shr8(m));
}

// Four words from the two-word products of the low (l), high (h) and
// summed (m) halves.
template <class L>
inline void gf448_lk4_join(typename L::v r[4], const typename L::v l[2], const typename L::v h[2],
                           const typename L::v m[2]) {
  r[0] = l[0];
  r[1] = L::x(l[1], L::x(m[0], L::x(l[0], h[0])));
  r[2] = L::x(h[0], L::x(m[1], L::x(l[1], h[1])));
  r[3] = h[1];
}

// Three words from the six products m[0..5] of gf448_lk3.
template <class L>
inline void gf448_lk3_join(typename L::v r[3], const typename L::v m[6]) {
  const auto m12 = L::x(m[0], m[1]);
  const auto b5 = L::x(L::x(m12, m[2]), L::x(L::x(m[3], m[4]), m[5]));
  const auto d1 = L::x(L::x(m[2], m[0]), b5);
  const auto d2 = L::x(L::x(m[4], m12), b5);
  const auto d3 = L::x(L::x(m[3], m[1]), b5);
  r[0] = L::x(m[0], L::shl8(d1));
  r[1] = L::x(L::x(L::shr8(d1), d2), L::shl8(d3));
  r[2] = L::x(L::shr8(d3), m[1]);
}

// Fourteen words from the low (4 words), summed (4) and high (3) products.
template <class L>
inline gf448_lwide<typename L::tag> gf448_lmul_join(const typename L::v lo[4],
                                                    const typename L::v sum[4],
                                                    const typename L::v hi[3]) {
  typename L::v mid[4];
  // mid + lo + hi lands at word 4 (lane 2).
  for (int i = 0; i < 4; i++) mid[i] = L::x(sum[i], lo[i]);
  for (int i = 0; i < 3; i++) mid[i] = L::x(mid[i], hi[i]);
  gf448_lwide<typename L::tag> p;
  p.p[0] = lo[0];
  p.p[1] = lo[1];
  p.p[2] = L::x(lo[2], mid[0]);
  p.p[3] = L::x(lo[3], mid[1]);
  p.p[4] = L::x(hi[0], mid[2]);
  p.p[5] = L::x(hi[1], mid[3]);
  p.p[6] = hi[2];
  return p;
}

// Two-word Karatsuba with three products: (lo, hi) of (s0, s1) * (t0, t1).
template <class L>
inline void gf448_lk2(typename L::v* lo, typename L::v* hi, typename L::v s, typename L::v t,
                      typename L::v tf) {
  gf448_lk2_join<L>(lo, hi, L::template clmul<0x00>(s, t), L::template clmul<0x11>(s, t),
                    L::template clmul<0x00>(gf448_lfold<L>(s), tf));
}

// Four-word Karatsuba in two levels, nine products; r[0..3] = 8 words.
template <class L>
inline void gf448_lk4(typename L::v r[4], typename L::v s0, typename L::v s1,
                      const gf448_lfixed<typename L::tag>& f, int i) {
  typename L::v l[2], h[2], m[2];
  gf448_lk2<L>(&l[0], &l[1], s0, f.k2[i], f.k2f[i]);
  gf448_lk2<L>(&h[0], &h[1], s1, f.k2[i + 1], f.k2f[i + 1]);
  gf448_lk2<L>(&m[0], &m[1], L::x(s0, s1), f.k2[i + 2], f.k2f[i + 2]);
  gf448_lk4_join<L>(r, l, h, m);
}

// The same with the product of the high words (s3 t3) given: the summed
// halves of a field product share it with the low one. Eight products.
template <class L>
inline void gf448_lk4_shared(typename L::v r[4], typename L::v s0, typename L::v s1,
                             const gf448_lfixed<typename L::tag>& f, int i, typename L::v h11) {
  typename L::v l[2], h[2], m[2];
  gf448_lk2<L>(&l[0], &l[1], s0, f.k2[i], f.k2f[i]);
  gf448_lk2_join<L>(&h[0], &h[1], L::template clmul<0x00>(s1, f.k2[i + 1]), h11,
                    L::template clmul<0x00>(gf448_lfold<L>(s1), f.k2f[i + 1]));
  gf448_lk2<L>(&m[0], &m[1], L::x(s0, s1), f.k2[i + 2], f.k2f[i + 2]);
  gf448_lk4_join<L>(r, l, h, m);
}

// Three-word product of the high halves, six products; r[0..2] = 6 words.
template <class L>
inline void gf448_lk3(typename L::v r[3], typename L::v h, typename L::v a6,
                      const gf448_lfixed<typename L::tag>& f) {
  const auto a45 = gf448_lfold<L>(h);
  const auto a56 = L::x(L::shr8(h), a6);
  const auto a46 = L::x(h, a6);
  const auto a456 = L::x(a45, a6);
  const typename L::v m[6] = {
      L::template clmul<0x00>(h, f.k3[0]),   L::template clmul<0x10>(a6, f.k3[0]),
      L::template clmul<0x00>(a45, f.k3[1]), L::template clmul<0x10>(a56, f.k3[1]),
      L::template clmul<0x00>(a46, f.k3[2]), L::template clmul<0x10>(a456, f.k3[2])};
  gf448_lk3_join<L>(r, m);
}

// The unreduced product a * b: 23 products on the 128-bit register lanes,
// a3 b3 serving both four-word halves (the summed half's top words are a3
// and b3 again, w7 being zero). The root finder's wider lanes multiply 24:
// its gcd sweep at 256 and 512 bits was 2-6 % slower with the product
// shared (three broadcast multipliers already crowd the registers there).
template <class L>
inline gf448_lwide<typename L::tag> gf448_lmul_wide(const gf448_lv<typename L::tag>& a,
                                                    const gf448_lfixed<typename L::tag>& f) {
  typename L::v lo[4], sum[4], hi[3];
  gf448_lk4<L>(lo, a.v[0], a.v[1], f, 0);
  gf448_lk3<L>(hi, a.v[2], a.v[3], f);
  const auto s0 = L::x(a.v[0], a.v[2]), s1 = L::x(a.v[1], a.v[3]);
  if constexpr (std::is_same_v<typename L::tag, gf448_xmm>)
    gf448_lk4_shared<L>(sum, s0, s1, f, 3, L::template clmul<0x11>(a.v[1], f.k2[1]));
  else
    gf448_lk4<L>(sum, s0, s1, f, 3);
  return gf448_lmul_join<L>(lo, sum, hi);
}

template <class L>
inline void gf448_lmul_acc(gf448_lwide<typename L::tag>* p, const gf448_lv<typename L::tag>& a,
                           const gf448_lfixed<typename L::tag>& f) {
  const gf448_lwide<typename L::tag> t = gf448_lmul_wide<L>(a, f);
  for (int i = 0; i < 7; i++) p->p[i] = L::x(p->p[i], t.p[i]);
}

// Folds words 13, then 12 .. 7 by one product with the reducer each.
template <class L>
inline gf448_lv<typename L::tag> gf448_lreduce(const gf448_lwide<typename L::tag>& w) {
  const auto r = L::set1(GF448_REDUCER);
  auto p0 = w.p[0], p1 = w.p[1], p2 = w.p[2];
  // p13 lands on words 6 and 7, before word 7 is folded.
  const auto p3 = L::x(w.p[3], L::template clmul<0x01>(w.p[6], r));
  // Odd words 7, 9, 11 land on lanes 0, 1, 2.
  p0 = L::x(p0, L::template clmul<0x01>(p3, r));
  p1 = L::x(p1, L::template clmul<0x01>(w.p[4], r));
  p2 = L::x(p2, L::template clmul<0x01>(w.p[5], r));
  // Even words 8, 10, 12 land one word up.
  const auto e8 = L::template clmul<0x00>(w.p[4], r);
  const auto e10 = L::template clmul<0x00>(w.p[5], r);
  const auto e12 = L::template clmul<0x00>(w.p[6], r);
  gf448_lv<typename L::tag> out;
  out.v[0] = L::x(p0, L::shl8(e8));
  out.v[1] = L::x(p1, L::mid64(e10, e8));
  out.v[2] = L::x(p2, L::mid64(e12, e10));
  out.v[3] = L::low_word(L::x(p3, L::shr8(e12)));
  return out;
}

}  // namespace

static inline gf448_v gf448_load(const uint8_t* a) {
  gf448_v r;
  for (int i = 0; i < 3; i++) std::memcpy(&r.v[i], a + 16 * i, 16);
  uint64_t w6;
  std::memcpy(&w6, a + 48, 8);
  r.v[3] = v128_make(w6, 0);
  return r;
}

static inline void gf448_store(uint8_t* out, const gf448_v& r) {
  for (int i = 0; i < 3; i++) std::memcpy(out + 16 * i, &r.v[i], 16);
  const uint64_t w6 = v128_word(r.v[3], 0);
  std::memcpy(out + 48, &w6, 8);
}

static inline gf448_v gf448_xor(const gf448_v& a, const gf448_v& b) {
  gf448_v r;
  for (int i = 0; i < 4; i++) r.v[i] = a.v[i] ^ b.v[i];
  return r;
}

static inline v128 gf448_fold(v128 s) {
  return gf448_lfold<gf448_lane>(s);
}

static inline gf448_fixed gf448_prepare(const gf448_v& b) {
  return gf448_lprepare<gf448_lane>(b);
}

// gf448_mul_wide sets |p| to the unreduced product a * b (23 products).
static inline void gf448_mul_wide(gf448_wide* p, const gf448_v& a, const gf448_fixed& f) {
  *p = gf448_lmul_wide<gf448_lane>(a, f);
}

// gf448_mul_acc adds the unreduced product a * b into |p|.
static inline void gf448_mul_acc(gf448_wide* p, const gf448_v& a, const gf448_fixed& f) {
  gf448_lmul_acc<gf448_lane>(p, a, f);
}

static inline void gf448_wide_zero(gf448_wide* p) {
  for (int i = 0; i < 7; i++) p->p[i] = v128_make(0, 0);
}

// gf448_reduce folds the 14-word |w| to an element.
static inline gf448_v gf448_reduce(const gf448_wide& w) {
  return gf448_lreduce<gf448_lane>(w);
}

static inline gf448_v gf448_mul_v(const gf448_v& a, const gf448_v& b) {
  const gf448_fixed f = gf448_prepare(b);
  gf448_wide p;
  gf448_mul_wide(&p, a, f);
  return gf448_reduce(p);
}

static inline gf448_v gf448_squ_v(const gf448_v& a) {
  gf448_wide p;
  using L = gf448_lane;
  for (int i = 0; i < 3; i++) {
    p.p[2 * i] = L::clmul<0x00>(a.v[i], a.v[i]);
    p.p[2 * i + 1] = L::clmul<0x11>(a.v[i], a.v[i]);
  }
  p.p[6] = L::clmul<0x00>(a.v[3], a.v[3]);
  return gf448_reduce(p);
}

// gf2ext448_add sets |out| to a + b.
static inline void gf2ext448_add(uint8_t* out, const uint8_t* a, const uint8_t* b) {
  gf448_store(out, gf448_xor(gf448_load(a), gf448_load(b)));
}

// gf2ext448_mul sets |out| to a * b mod f: 23 products and the reduction.
static inline void gf2ext448_mul(uint8_t* out, const uint8_t* a, const uint8_t* b) {
  gf448_store(out, gf448_mul_v(gf448_load(a), gf448_load(b)));
}

// gf2ext448_squ sets |out| to a^2 mod f: seven word squares and the reduction.
static inline void gf2ext448_squ(uint8_t* out, const uint8_t* a) {
  gf448_store(out, gf448_squ_v(gf448_load(a)));
}

// gf2ext448_reduce sets |out| to the 14-word |p| mod f.
static inline void gf2ext448_reduce(uint8_t* out, const uint64_t* p) {
  gf448_wide w;
  for (int i = 0; i < 7; i++) w.p[i] = v128_make(p[2 * i], p[2 * i + 1]);
  gf448_store(out, gf448_reduce(w));
}

}  // namespace zor
