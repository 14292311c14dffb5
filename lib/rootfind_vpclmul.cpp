// The squaring kernel on 256-bit carry-less multiplies: one instruction
// forms two of the 24 partial products of a term, so the twelve 256-bit
// accumulators hold all of them and each term is read once.
#include "rootfind_internal.h"

// Squares a polynomial over GF(2^448) and reduces it by a given schedule of products, and updates
// two coefficient arrays in place, both on 256-bit registers. The squaring gathers the products of
// one output position in an acc24, adds shared sums kept in rings, and reduces once; positions run
// downwards because high results become operands of lower ones. The sweep packs two neighbouring
// coefficients into a y448, sums products in a y448_wide, reduces with yreduce, and leaves an odd
// last coefficient to rf_gcd_step. Callers need a CPU with AVX2 and VPCLMULQDQ.
#define RF_VPCLMUL __attribute__((target("avx2,pclmul,vpclmulqdq")))

namespace zor {

namespace {

// The 24 partial products of a sum: acc[2q] holds positions 4q (lane 0) and
// 4q + 2 (lane 1) of the operand rows, acc[2q + 1] positions 4q + 1 and
// 4q + 3.
struct acc24 {
  __m256i a[12];
  RF_VPCLMUL void zero() {
    for (auto& x : a) x = _mm256_setzero_si256();
  }
  RF_VPCLMUL void mul(const __m256i* m, __m256i x, int q) {
    // Aligned loads fault off a 32-byte boundary, so operand rows and ring slots must keep that
    // alignment.
    const __m256i y = rf_in_register(_mm256_load_si256(m + q));
    a[2 * q] = _mm256_xor_si256(a[2 * q], _mm256_clmulepi64_epi128(x, y, 0x00));
    a[2 * q + 1] = _mm256_xor_si256(a[2 * q + 1], _mm256_clmulepi64_epi128(x, y, 0x11));
  }
  RF_VPCLMUL void add(const rf_expanded& c, const rf_expanded& m) {
    const __m256i* x = reinterpret_cast<const __m256i*>(c.q);
    for (int q = 0; q < 6; q++)
      mul(reinterpret_cast<const __m256i*>(m.q), _mm256_load_si256(x + q), q);
  }
  // Adds (c0 + c1) * m for the multiplies of a single term: the carry-less product distributes
  // over exclusive-or, so the rows can be summed first.
  RF_VPCLMUL void add_sum(const rf_expanded& c0, const rf_expanded& c1, const rf_expanded& m) {
    const __m256i* x0 = reinterpret_cast<const __m256i*>(c0.q);
    const __m256i* x1 = reinterpret_cast<const __m256i*>(c1.q);
    for (int q = 0; q < 6; q++)
      mul(reinterpret_cast<const __m256i*>(m.q),
          _mm256_xor_si256(_mm256_load_si256(x0 + q), _mm256_load_si256(x1 + q)), q);
  }
  RF_VPCLMUL void store(uint64_t* r) const {
    for (int i = 0; i < 12; i++) _mm256_store_si256(reinterpret_cast<__m256i*>(r) + i, a[i]);
  }
  RF_VPCLMUL void load_add(const uint64_t* r) {
    for (int i = 0; i < 12; i++)
      a[i] = _mm256_xor_si256(a[i], _mm256_load_si256(reinterpret_cast<const __m256i*>(r) + i));
  }
  // Undoes the lane order for rf_recombine. p starts uninitialised, so rf_product must be a
  // permutation of 0..23 for every entry to be set.
  RF_VPCLMUL void unpack(__m128i p[24]) const {
    for (int q = 0; q < 6; q++) {
      p[rf_product[4 * q]] = _mm256_castsi256_si128(a[2 * q]);
      p[rf_product[4 * q + 2]] = _mm256_extracti128_si256(a[2 * q], 1);
      p[rf_product[4 * q + 1]] = _mm256_castsi256_si128(a[2 * q + 1]);
      p[rf_product[4 * q + 3]] = _mm256_extracti128_si256(a[2 * q + 1], 1);
    }
  }
};

}  // namespace

RF_VPCLMUL void rf_square_vpclmul(uint8_t* v, const uint8_t* u, rf_work* w, const rf_schedule& s) {
  // Both cursors only move forward over the whole run, so the schedule must list its terms by
  // falling t and, within one t, by group, with the ungrouped terms last.
  unsigned k = 0, j = 0;
  for (int t = RF_TOP; t >= 0; t--) {
    acc24 acc;
    acc.zero();
    for (unsigned g = 0; g < s.groups; g++) {
      if (g) acc.zero();
      for (; k < s.end[t][g]; k++) acc.add(w->c[s.op[k].c], w->m[s.op[k].m]);
      // Each ring has 2 * delta slots, and delta must be a power of two for the mask to act as a
      // modulus.
      acc.store(w->ring[s.ring[g] + (t & (2 * s.delta[g] - 1))]);
    }
    // acc keeps the last group's shared sum: output t takes it too.
    for (; j < s.sum_end[t]; j++)
      acc.add_sum(w->c[s.sum[j].c0], w->c[s.sum[j].c1], w->m[s.sum[j].m]);
    for (; k < s.end[t][RF_GROUP_MAX]; k++) acc.add(w->c[s.op[k].c], w->m[s.op[k].m]);
    for (unsigned g = 0; g < s.groups; g++) {
      const unsigned mask = 2 * s.delta[g] - 1;
      // The last group's sum is still in acc; adding it again here would cancel it.
      if (g + 1 < s.groups) acc.load_add(w->ring[s.ring[g] + (t & mask)]);
      // The sum stored delta positions earlier is still in its slot. With delta = 4, t = 5 reads
      // slot 9 & 7 = 1, written at t = 9 and not overwritten until t = 1.
      if (t + s.delta[g] <= static_cast<int>(RF_TOP))
        acc.load_add(w->ring[s.ring[g] + ((t + s.delta[g]) & mask)]);
    }
    __m128i p[24];
    acc.unpack(p);
    gf448_wide x = rf_recombine(p);
    // Squaring in characteristic 2 has no cross terms, so u[i] contributes only at position 2i.
    // Later steps read u at indices below the v entry written now, so v may be u itself.
    if ((t & 1) == 0) rf_add_square(&x, gf448_load(u + sizeof(gf2ext448) * (t / 2)));
    const gf448_v e = gf448_reduce(x);
    // A scheduled term may use c[t - RF_DEG] only at positions below t, since it is filled here.
    if (t >= static_cast<int>(RF_DEG))
      rf_expand(&w->c[t - RF_DEG], e);
    else
      gf448_store(v + sizeof(gf2ext448) * t, e);
  }
}

// The gcd sweep, two coefficients per instruction: lane 0 holds coefficient
// k, lane 1 coefficient k + 1, and the fixed multipliers sit in both lanes.
// The arithmetic is that of gf2ext448.h lane by lane.
namespace {

// Two field elements, one per lane, in 128-bit limbs. 448 bits fill three and a half limbs, so the
// upper half of v[3] must be zero in each lane.
struct y448 {
  __m256i v[4];
};
struct y448_wide {
  __m256i p[7];
};
struct y448_fixed {
  __m256i k2[6], k2f[6], k3[3];
};

RF_VPCLMUL inline y448_fixed broadcast(const gf448_fixed& f) {
  y448_fixed y;
  for (int i = 0; i < 6; i++) y.k2[i] = _mm256_broadcastsi128_si256(f.k2[i]);
  for (int i = 0; i < 6; i++) y.k2f[i] = _mm256_broadcastsi128_si256(f.k2f[i]);
  for (int i = 0; i < 3; i++) y.k3[i] = _mm256_broadcastsi128_si256(f.k3[i]);
  return y;
}

RF_VPCLMUL inline y448 load2(const uint8_t* e0, const uint8_t* e1) {
  const gf448_v a = gf448_load(e0), b = gf448_load(e1);
  y448 y;
  for (int i = 0; i < 4; i++) y.v[i] = _mm256_set_m128i(b.v[i], a.v[i]);
  return y;
}

RF_VPCLMUL inline gf448_v lane(const y448& y, int hi) {
  gf448_v a;
  for (int i = 0; i < 4; i++)
    a.v[i] = hi ? _mm256_extracti128_si256(y.v[i], 1) : _mm256_castsi256_si128(y.v[i]);
  return a;
}

// The instruction takes its selector as a compile-time constant, hence the switch. Anything other
// than 0x00 and 0x10 gets the high-by-high product.
RF_VPCLMUL inline __m256i yclmul(__m256i a, __m256i b, int imm) {
  b = rf_in_register(b);
  switch (imm) {
    case 0x00:
      return _mm256_clmulepi64_epi128(a, b, 0x00);
    case 0x10:
      return _mm256_clmulepi64_epi128(a, b, 0x10);
    default:
      return _mm256_clmulepi64_epi128(a, b, 0x11);
  }
}

// Leaves low ^ high in the low half of each lane and zero in the high half.
RF_VPCLMUL inline __m256i yfold(__m256i s) {
  return _mm256_xor_si256(s, _mm256_unpackhi_epi64(s, s));
}

// Karatsuba on 64-bit halves: three multiplies instead of four. The low half of tf must hold the
// two halves of t added together.
RF_VPCLMUL inline void yk2(__m256i* lo, __m256i* hi, __m256i s, __m256i t, __m256i tf) {
  const __m256i l = yclmul(s, t, 0x00);
  const __m256i h = yclmul(s, t, 0x11);
  __m256i m = yclmul(yfold(s), tf, 0x00);
  m = _mm256_xor_si256(m, _mm256_xor_si256(l, h));
  *lo = _mm256_xor_si256(l, _mm256_slli_si256(m, 8));
  *hi = _mm256_xor_si256(h, _mm256_srli_si256(m, 8));
}

// The same step one level up, on 256-bit operands: entry i + 2 of the tables must be the sum of
// entries i and i + 1.
RF_VPCLMUL inline void yk4(__m256i r[4], __m256i s0, __m256i s1, const y448_fixed& f, int i) {
  __m256i l0, l1, h0, h1, m0, m1;
  yk2(&l0, &l1, s0, f.k2[i], f.k2f[i]);
  yk2(&h0, &h1, s1, f.k2[i + 1], f.k2f[i + 1]);
  yk2(&m0, &m1, _mm256_xor_si256(s0, s1), f.k2[i + 2], f.k2f[i + 2]);
  m0 = _mm256_xor_si256(m0, _mm256_xor_si256(l0, h0));
  m1 = _mm256_xor_si256(m1, _mm256_xor_si256(l1, h1));
  r[0] = l0;
  r[1] = _mm256_xor_si256(l1, m0);
  r[2] = _mm256_xor_si256(h0, m1);
  r[3] = h1;
}

// Multiplies the top three 64-bit words a4, a5, a6 with six products. Only low halves of the left
// operands are read, so leftovers above them do no harm.
RF_VPCLMUL inline void yk3(__m256i r[3], __m256i h, __m256i a6, const y448_fixed& f) {
  const __m256i a45 = yfold(h);
  const __m256i a56 = _mm256_xor_si256(_mm256_srli_si256(h, 8), a6);
  const __m256i a46 = _mm256_xor_si256(h, a6);
  const __m256i a456 = _mm256_xor_si256(a45, a6);
  const __m256i m1 = yclmul(h, f.k3[0], 0x00);
  const __m256i m2 = yclmul(a6, f.k3[0], 0x10);
  const __m256i m3 = yclmul(a45, f.k3[1], 0x00);
  const __m256i m4 = yclmul(a56, f.k3[1], 0x10);
  const __m256i m5 = yclmul(a46, f.k3[2], 0x00);
  const __m256i m6 = yclmul(a456, f.k3[2], 0x10);
  const __m256i m12 = _mm256_xor_si256(m1, m2);
  // Over all six products the cross terms cancel in pairs, as do a4b4 and a6b6, leaving a5b5
  // without a multiply of its own.
  const __m256i a5b5 =
      _mm256_xor_si256(_mm256_xor_si256(m12, m3), _mm256_xor_si256(_mm256_xor_si256(m4, m5), m6));
  const __m256i d1 = _mm256_xor_si256(_mm256_xor_si256(m3, m1), a5b5);
  const __m256i d2 = _mm256_xor_si256(_mm256_xor_si256(m5, m12), a5b5);
  const __m256i d3 = _mm256_xor_si256(_mm256_xor_si256(m4, m2), a5b5);
  r[0] = _mm256_xor_si256(m1, _mm256_slli_si256(d1, 8));
  r[1] = _mm256_xor_si256(_mm256_xor_si256(_mm256_srli_si256(d1, 8), d2), _mm256_slli_si256(d3, 8));
  r[2] = _mm256_xor_si256(_mm256_srli_si256(d3, 8), m2);
}

// Splits at bit 256 into a 4-limb low part and a 3-limb high part, and adds the middle product at
// limb 2. It accumulates, so the caller must zero p first.
RF_VPCLMUL inline void ymul_acc(y448_wide* p, const y448& a, const y448_fixed& f) {
  __m256i lo[4], mid[4], hi[3];
  yk4(lo, a.v[0], a.v[1], f, 0);
  yk3(hi, a.v[2], a.v[3], f);
  yk4(mid, _mm256_xor_si256(a.v[0], a.v[2]), _mm256_xor_si256(a.v[1], a.v[3]), f, 3);
  for (int i = 0; i < 4; i++) mid[i] = _mm256_xor_si256(mid[i], lo[i]);
  for (int i = 0; i < 3; i++) mid[i] = _mm256_xor_si256(mid[i], hi[i]);
  const __m256i t[7] = {lo[0],
                        lo[1],
                        _mm256_xor_si256(lo[2], mid[0]),
                        _mm256_xor_si256(lo[3], mid[1]),
                        _mm256_xor_si256(hi[0], mid[2]),
                        _mm256_xor_si256(hi[1], mid[3]),
                        hi[2]};
  for (int i = 0; i < 7; i++) p->p[i] = _mm256_xor_si256(p->p[i], t[i]);
}

// Folds with x^448 = x^7 + x^5 + x^4 + x^3 + x^2 + 1, which is 0xbd: a word at bit 448 + n returns
// at bit n.
RF_VPCLMUL inline y448 yreduce(const y448_wide& w) {
  const __m256i r = _mm256_set1_epi64x(0xbd);
  __m256i p0 = w.p[0], p1 = w.p[1], p2 = w.p[2];
  // p[6] must be folded before the high half of p3 is used: bit 894 lands on bits up to 453, which
  // need a second fold.
  const __m256i p3 = _mm256_xor_si256(w.p[3], yclmul(w.p[6], r, 0x11));
  p0 = _mm256_xor_si256(p0, yclmul(p3, r, 0x11));
  p1 = _mm256_xor_si256(p1, yclmul(w.p[4], r, 0x11));
  p2 = _mm256_xor_si256(p2, yclmul(w.p[5], r, 0x11));
  const __m256i e8 = yclmul(w.p[4], r, 0x00);
  const __m256i e10 = yclmul(w.p[5], r, 0x00);
  const __m256i e12 = yclmul(w.p[6], r, 0x00);
  y448 out;
  out.v[0] = _mm256_xor_si256(p0, _mm256_slli_si256(e8, 8));
  out.v[1] = _mm256_xor_si256(p1, _mm256_alignr_epi8(e10, e8, 8));
  out.v[2] = _mm256_xor_si256(p2, _mm256_alignr_epi8(e12, e10, 8));
  // Mask 0xcc clears the upper half of each lane, whose bits were already folded into p0.
  out.v[3] = _mm256_blend_epi32(_mm256_xor_si256(p3, _mm256_srli_si256(e12, 8)),
                                _mm256_setzero_si256(), 0xcc);
  return out;
}

RF_VPCLMUL inline void add_reduced(y448_wide* w, const y448& a) {
  for (int i = 0; i < 4; i++) w->p[i] = _mm256_xor_si256(w->p[i], a.v[i]);
}

}  // namespace

// In place, A_new[k] = beta A[k] + gamma B[k] and B_new[k] = alpha B[k] + A_new[k - 1], with zero
// before the first. Returns the last A_new, or zero when r is 0.
RF_VPCLMUL gf448_v rf_gcd_sweep_vpclmul(gf2ext448* a, gf2ext448* b, unsigned r,
                                        const gf448_fixed f[3]) {
  const y448_fixed beta = broadcast(f[0]), gamma = broadcast(f[1]), alpha = broadcast(f[2]);
  gf448_v prev = {};
  unsigned k = 0;
  for (; k + 2 <= r; k += 2) {
    const y448 ak = load2(a[k], a[k + 1]), bk = load2(b[k], b[k + 1]);
    y448_wide w = {}, wb = {};
    ymul_acc(&w, ak, beta);
    ymul_acc(&w, bk, gamma);
    const y448 an = yreduce(w);
    // B[k] takes A_new[k - 1], B[k + 1] takes A_new[k].
    y448 shifted;
    const gf448_v an0 = lane(an, 0);
    for (int i = 0; i < 4; i++) shifted.v[i] = _mm256_set_m128i(an0.v[i], prev.v[i]);
    ymul_acc(&wb, bk, alpha);
    add_reduced(&wb, shifted);
    const y448 bn = yreduce(wb);
    gf448_store(a[k], an0);
    prev = lane(an, 1);
    gf448_store(a[k + 1], prev);
    gf448_store(b[k], lane(bn, 0));
    gf448_store(b[k + 1], lane(bn, 1));
  }
  // For r = 5 the pairs cover 0..3, and this step handles k = 4 with prev = A_new[3].
  for (; k < r; k++) prev = rf_gcd_step(a, b, k, f, prev);
  return prev;
}

}  // namespace zor
