// The kernels on 512-bit VPCLMULQDQ with AVX-512F/BW/VL: four 128-bit lanes
// per instruction, three rows per expanded element and six multiplies per
// term. Every function of this source, the field's inline ones included, is
// compiled for the wider target; nothing here runs unless the dispatch table
// picked it. The same family runs in the tests on an emulated four-lane
// vector, so only the lane operations below are specific to this source.
// GCC 12's AVX-512 intrinsics initialise their undefined pass-through
// operands from themselves, which its own -Wuninitialized then reports.
#if defined(__x86_64__)
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef ZOR_GF2EXT448_H
#error "the field header must first be included inside the target region"
#endif
#if defined(__clang__)
#pragma clang attribute push(                                                    \
    __attribute__((target("avx2,pclmul,vpclmulqdq,avx512f,avx512bw,avx512vl"))), \
    apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,pclmul,vpclmulqdq,avx512f,avx512bw,avx512vl")
#endif

#define ZOR_FIELD_PCLMUL 1

#include "rootfind/family.h"

namespace zor {

struct gf448_zmm {
  using v = __m512i;
};

namespace {

// Word indices of a permute, word 0 first.
__m512i idx(long long a0, long long a1, long long a2, long long a3, long long a4, long long a5,
            long long a6, long long a7) {
  return _mm512_set_epi64(a7, a6, a5, a4, a3, a2, a1, a0);
}

// Every operation works within 128-bit lanes, as its SSE form does.
struct lane512 {
  using tag = gf448_zmm;
  using v = __m512i;
  static constexpr int W = 4;
  static v x(v a, v b) { return _mm512_xor_si512(a, b); }
  // Both operands in registers: GCC otherwise loads a row of c again for
  // the second selector, nine loads per term instead of six.
  template <int I>
  static v clmul(v a, v b) {
    return _mm512_clmulepi64_epi128(reg(a), reg(b), I);
  }
  static v shl8(v a) { return _mm512_bslli_epi128(a, 8); }
  static v shr8(v a) { return _mm512_bsrli_epi128(a, 8); }
  static v hi64(v a) { return _mm512_unpackhi_epi64(a, a); }
  static v lo64(v a, v b) { return _mm512_unpacklo_epi64(a, b); }
  static v mid64(v hi, v lo) { return _mm512_alignr_epi8(hi, lo, 8); }
  static v set1(long long c) { return _mm512_set1_epi64(c); }
  static v low_word(v a) { return _mm512_maskz_mov_epi64(0x55, a); }  // words 0, 2, 4, 6
  static v zero() { return _mm512_setzero_si512(); }
  static v load(const uint64_t* p) { return _mm512_loadu_si512(p); }
  static void store(uint64_t* p, v a) { _mm512_storeu_si512(p, a); }
  static v reg(v a) {
    __asm__("" : "+v"(a));
    return a;
  }
  static void lanes(v128 out[4], v a) {
    out[0] = _mm512_castsi512_si128(a);
    out[1] = _mm512_extracti32x4_epi32(a, 1);
    out[2] = _mm512_extracti32x4_epi32(a, 2);
    out[3] = _mm512_extracti32x4_epi32(a, 3);
  }
  static v from_lanes(const v128 in[4]) {
    v a = _mm512_castsi128_si512(in[0]);  // the upper lanes are all written below
    a = _mm512_inserti32x4(a, in[1], 1);
    a = _mm512_inserti32x4(a, in[2], 2);
    return _mm512_inserti32x4(a, in[3], 3);
  }
  static v bcast(v128 a) { return _mm512_broadcast_i32x4(a); }
  // The expanded operand of a reduced element (words 0..6, word 7 zero) in
  // word permutes instead of 24 scalar words: with D = (w0..w3, c0..c3),
  // rows 0 and 1 are D picked twice, row 2 adds words of row 0 and of e.
  static void expand(rf_expanded* out, const gf448_v& a) {
    const v e = from_lanes(a.v);
    const v d = _mm512_mask_xor_epi64(e, 0xf0, e, _mm512_alignr_epi64(e, e, 4));
    const v r0 = x(_mm512_permutexvar_epi64(idx(0, 1, 2, 3, 0, 4, 2, 6), d),
                   _mm512_maskz_permutexvar_epi64(0xf0, idx(0, 0, 0, 0, 1, 5, 3, 7), d));
    const v r1 = x(_mm512_permutexvar_epi64(idx(4, 5, 6, 7, 0, 1, 4, 5), d),
                   _mm512_maskz_permutexvar_epi64(0xf0, idx(0, 0, 0, 0, 2, 3, 6, 7), d));
    // Indices 8..15 pick words of e.
    const v u1 = _mm512_permutex2var_epi64(r0, idx(4, 12, 5, 14, 12, 12, 13, 12), e);
    const v u2 = _mm512_maskz_permutex2var_epi64(0xf5, r0, idx(6, 0, 7, 0, 13, 14, 14, 13), e);
    const v u3 = _mm512_maskz_permutexvar_epi64(0x80, idx(0, 0, 0, 0, 0, 0, 0, 6), e);
    store(out->q, r0);
    store(out->q + 8, r1);
    store(out->q + 16, _mm512_ternarylogic_epi64(u1, u2, u3, 0x96));
  }
};

// Its expansion is of the 24-product layout, the one the table gives it.
static_assert(std::is_same_v<rf_layout_t<lane512>, rf_layout24> &&
              rf_kernel_operands(RF_KERNEL_V512) == RF_OPERANDS_24);

}  // namespace

void rf_square_v512(uint8_t* v, const uint8_t* u, rf_work* w, const rf_schedule& s,
                    const rf_pipe* pipe) {
  rf_square_lanes<lane512>(v, u, w, s, pipe);
}

void rf_square_two_phase_v512(uint8_t* v, const uint8_t* u, rf_work* w, const rf_schedule& s) {
  rf_square_two_phase<lane512>(v, u, w, s);
}

gf448_v rf_gcd_sweep_v512(gf2ext448* a, gf2ext448* b, unsigned r, const gf448_fixed f[3]) {
  return rf_gcd_sweep_lanes<lane512>(a, b, r, f);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

}  // namespace zor

#endif  // x86-64
