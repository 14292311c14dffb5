// GF(2^448) = GF(2)[x] / (x^448 + x^7 + x^5 + x^4 + x^3 + x^2 + 1) on the
// carry-less multiply. An element is seven little-endian 64-bit words (56
// bytes, no alignment); every operation reads and writes exactly those 56
// bytes, loading them as 16-byte pieces at offsets 0, 16, 32 and 40. Outputs
// may alias inputs. No branches, tables or data-dependent addresses.
#pragma once
#include <immintrin.h>

#include <cstdint>

namespace zor {

typedef uint8_t gf2ext448[56];

// An element in registers: v[0] = (w0, w1), v[1] = (w2, w3), v[2] = (w4, w5),
// v[3] = (w6, 0).
struct gf448_v {
  __m128i v[4];
};

// An unreduced product: p[i] = (p_2i, p_2i+1), 14 words. Sums of products
// may be accumulated here and reduced once (reduction is linear).
struct gf448_wide {
  __m128i p[7];
};

// A multiplier with its Karatsuba operand sums formed once, for loops that
// multiply many values by the same factor.
struct gf448_fixed {
  __m128i k2[6];   // the six two-word operands of the two K4 products
  __m128i k2f[6];  // their folds (s0 ^ s1) in the low word
  __m128i k3[3];   // b4, b6 | b4^b5, b5^b6 | b4^b6, b4^b5^b6 (low, high)
};

// x^448 = x^7 + x^5 + x^4 + x^3 + x^2 + 1: 0xbd in both halves so either
// half may be selected.
#define GF448_REDUCER _mm_set_epi64x(0xbd, 0xbd)

static inline gf448_v gf448_load(const uint8_t* a) {
  gf448_v r;
  r.v[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
  r.v[1] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16));
  r.v[2] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 32));
  r.v[3] = _mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 40)), 8);
  return r;
}

static inline void gf448_store(uint8_t* out, const gf448_v& r) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), r.v[0]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), r.v[1]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), r.v[2]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 40), _mm_alignr_epi8(r.v[3], r.v[2], 8));
}

static inline gf448_v gf448_xor(const gf448_v& a, const gf448_v& b) {
  gf448_v r;
  for (int i = 0; i < 4; i++) r.v[i] = _mm_xor_si128(a.v[i], b.v[i]);
  return r;
}

static inline __m128i gf448_fold(__m128i s) {
  return _mm_xor_si128(s, _mm_unpackhi_epi64(s, s));  // s0 ^ s1 in the low word
}

static inline gf448_fixed gf448_prepare(const gf448_v& b) {
  gf448_fixed f;
  const __m128i m0 = _mm_xor_si128(b.v[0], b.v[2]);
  const __m128i m1 = _mm_xor_si128(b.v[1], b.v[3]);
  f.k2[0] = b.v[0];
  f.k2[1] = b.v[1];
  f.k2[2] = _mm_xor_si128(b.v[0], b.v[1]);
  f.k2[3] = m0;
  f.k2[4] = m1;
  f.k2[5] = _mm_xor_si128(m0, m1);
  for (int i = 0; i < 6; i++) f.k2f[i] = gf448_fold(f.k2[i]);
  const __m128i h = b.v[2];                                     // (b4, b5)
  const __m128i b6 = b.v[3];                                    // (b6, 0)
  const __m128i b45 = gf448_fold(h);                            // b4 ^ b5
  const __m128i b56 = _mm_xor_si128(_mm_srli_si128(h, 8), b6);  // b5 ^ b6
  const __m128i b46 = _mm_xor_si128(h, b6);                     // b4 ^ b6 (low)
  const __m128i b456 = _mm_xor_si128(b45, b6);                  // b4 ^ b5 ^ b6
  f.k3[0] = _mm_unpacklo_epi64(h, b6);
  f.k3[1] = _mm_unpacklo_epi64(b45, b56);
  f.k3[2] = _mm_unpacklo_epi64(b46, b456);
  return f;
}

// Two-word Karatsuba with three products: (lo, hi) of (s0, s1) * (t0, t1).
static inline void gf448_k2(__m128i* lo, __m128i* hi, __m128i s, __m128i t, __m128i tf) {
  const __m128i l = _mm_clmulepi64_si128(s, t, 0x00);
  const __m128i h = _mm_clmulepi64_si128(s, t, 0x11);
  __m128i m = _mm_clmulepi64_si128(gf448_fold(s), tf, 0x00);
  m = _mm_xor_si128(m, _mm_xor_si128(l, h));
  *lo = _mm_xor_si128(l, _mm_slli_si128(m, 8));
  *hi = _mm_xor_si128(h, _mm_srli_si128(m, 8));
}

// Four-word Karatsuba in two levels, nine products; r[0..3] = 8 words.
static inline void gf448_k4(__m128i r[4], __m128i s0, __m128i s1, const gf448_fixed& f, int i) {
  __m128i l0, l1, h0, h1, m0, m1;
  gf448_k2(&l0, &l1, s0, f.k2[i], f.k2f[i]);
  gf448_k2(&h0, &h1, s1, f.k2[i + 1], f.k2f[i + 1]);
  gf448_k2(&m0, &m1, _mm_xor_si128(s0, s1), f.k2[i + 2], f.k2f[i + 2]);
  m0 = _mm_xor_si128(m0, _mm_xor_si128(l0, h0));
  m1 = _mm_xor_si128(m1, _mm_xor_si128(l1, h1));
  r[0] = l0;
  r[1] = _mm_xor_si128(l1, m0);
  r[2] = _mm_xor_si128(h0, m1);
  r[3] = h1;
}

// Three-word product of the high halves, six products; r[0..2] = 6 words.
static inline void gf448_k3(__m128i r[3], __m128i h, __m128i a6, const gf448_fixed& f) {
  const __m128i a45 = gf448_fold(h);
  const __m128i a56 = _mm_xor_si128(_mm_srli_si128(h, 8), a6);
  const __m128i a46 = _mm_xor_si128(h, a6);
  const __m128i a456 = _mm_xor_si128(a45, a6);
  const __m128i m1 = _mm_clmulepi64_si128(h, f.k3[0], 0x00);
  const __m128i m2 = _mm_clmulepi64_si128(a6, f.k3[0], 0x10);
  const __m128i m3 = _mm_clmulepi64_si128(a45, f.k3[1], 0x00);
  const __m128i m4 = _mm_clmulepi64_si128(a56, f.k3[1], 0x10);
  const __m128i m5 = _mm_clmulepi64_si128(a46, f.k3[2], 0x00);
  const __m128i m6 = _mm_clmulepi64_si128(a456, f.k3[2], 0x10);
  const __m128i m12 = _mm_xor_si128(m1, m2);
  const __m128i a5b5 =
      _mm_xor_si128(_mm_xor_si128(m12, m3), _mm_xor_si128(_mm_xor_si128(m4, m5), m6));
  const __m128i d1 = _mm_xor_si128(_mm_xor_si128(m3, m1), a5b5);
  const __m128i d2 = _mm_xor_si128(_mm_xor_si128(m5, m12), a5b5);
  const __m128i d3 = _mm_xor_si128(_mm_xor_si128(m4, m2), a5b5);
  r[0] = _mm_xor_si128(m1, _mm_slli_si128(d1, 8));
  r[1] = _mm_xor_si128(_mm_xor_si128(_mm_srli_si128(d1, 8), d2), _mm_slli_si128(d3, 8));
  r[2] = _mm_xor_si128(_mm_srli_si128(d3, 8), m2);
}

// gf448_mul_wide sets |p| to the unreduced product a * b (24 products).
static inline void gf448_mul_wide(gf448_wide* p, const gf448_v& a, const gf448_fixed& f) {
  __m128i lo[4], mid[4], hi[3];
  gf448_k4(lo, a.v[0], a.v[1], f, 0);
  gf448_k3(hi, a.v[2], a.v[3], f);
  gf448_k4(mid, _mm_xor_si128(a.v[0], a.v[2]), _mm_xor_si128(a.v[1], a.v[3]), f, 3);
  // mid + lo + hi lands at word 4 (lane 2).
  for (int i = 0; i < 4; i++) mid[i] = _mm_xor_si128(mid[i], lo[i]);
  for (int i = 0; i < 3; i++) mid[i] = _mm_xor_si128(mid[i], hi[i]);
  p->p[0] = lo[0];
  p->p[1] = lo[1];
  p->p[2] = _mm_xor_si128(lo[2], mid[0]);
  p->p[3] = _mm_xor_si128(lo[3], mid[1]);
  p->p[4] = _mm_xor_si128(hi[0], mid[2]);
  p->p[5] = _mm_xor_si128(hi[1], mid[3]);
  p->p[6] = hi[2];
}

// gf448_mul_acc adds the unreduced product a * b into |p|.
static inline void gf448_mul_acc(gf448_wide* p, const gf448_v& a, const gf448_fixed& f) {
  gf448_wide t;
  gf448_mul_wide(&t, a, f);
  for (int i = 0; i < 7; i++) p->p[i] = _mm_xor_si128(p->p[i], t.p[i]);
}

static inline void gf448_wide_zero(gf448_wide* p) {
  for (int i = 0; i < 7; i++) p->p[i] = _mm_setzero_si128();
}

// gf448_reduce folds words 13, then 12 .. 7 by one product with 0xbd each.
static inline gf448_v gf448_reduce(const gf448_wide& w) {
  const __m128i r = GF448_REDUCER;
  __m128i p0 = w.p[0], p1 = w.p[1], p2 = w.p[2];
  // p13 lands on words 6 and 7, before word 7 is folded.
  const __m128i p3 = _mm_xor_si128(w.p[3], _mm_clmulepi64_si128(w.p[6], r, 0x01));
  // Odd words 7, 9, 11 land on lanes 0, 1, 2.
  p0 = _mm_xor_si128(p0, _mm_clmulepi64_si128(p3, r, 0x01));
  p1 = _mm_xor_si128(p1, _mm_clmulepi64_si128(w.p[4], r, 0x01));
  p2 = _mm_xor_si128(p2, _mm_clmulepi64_si128(w.p[5], r, 0x01));
  // Even words 8, 10, 12 land one word up.
  const __m128i e8 = _mm_clmulepi64_si128(w.p[4], r, 0x00);
  const __m128i e10 = _mm_clmulepi64_si128(w.p[5], r, 0x00);
  const __m128i e12 = _mm_clmulepi64_si128(w.p[6], r, 0x00);
  gf448_v out;
  out.v[0] = _mm_xor_si128(p0, _mm_slli_si128(e8, 8));
  out.v[1] = _mm_xor_si128(p1, _mm_alignr_epi8(e10, e8, 8));
  out.v[2] = _mm_xor_si128(p2, _mm_alignr_epi8(e12, e10, 8));
  // Clear word 7 with a mask the compiler cannot see through: left to
  // itself it emits the register form of VMOVQ, which valgrind cannot run.
  __m128i low = _mm_set_epi64x(0, -1);
  __asm__("" : "+x"(low));
  out.v[3] = _mm_and_si128(_mm_xor_si128(p3, _mm_srli_si128(e12, 8)), low);
  return out;
}

static inline gf448_v gf448_mul_v(const gf448_v& a, const gf448_v& b) {
  const gf448_fixed f = gf448_prepare(b);
  gf448_wide p;
  gf448_mul_wide(&p, a, f);
  return gf448_reduce(p);
}

static inline gf448_v gf448_squ_v(const gf448_v& a) {
  gf448_wide p;
  for (int i = 0; i < 3; i++) {
    p.p[2 * i] = _mm_clmulepi64_si128(a.v[i], a.v[i], 0x00);
    p.p[2 * i + 1] = _mm_clmulepi64_si128(a.v[i], a.v[i], 0x11);
  }
  p.p[6] = _mm_clmulepi64_si128(a.v[3], a.v[3], 0x00);
  return gf448_reduce(p);
}

// gf2ext448_add sets |out| to a + b.
static inline void gf2ext448_add(uint8_t* out, const uint8_t* a, const uint8_t* b) {
  gf448_store(out, gf448_xor(gf448_load(a), gf448_load(b)));
}

// gf2ext448_mul sets |out| to a * b mod f: 24 products and the reduction.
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
  for (int i = 0; i < 7; i++) w.p[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * i));
  gf448_store(out, gf448_reduce(w));
}

}  // namespace zor
