// The kernels on 256-bit VPCLMULQDQ: two 128-bit lanes per instruction, so
// the twelve accumulators of the squaring hold all 24 partial products and
// each term is read once. Every function of this source, the field's inline
// ones included, is compiled for the wider target; nothing here runs unless
// the dispatch table picked it.
#if defined(__x86_64__)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef ZOR_GF2EXT448_H
#error "the field header must first be included inside the target region"
#endif
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,pclmul,vpclmulqdq"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,pclmul,vpclmulqdq")
#endif

#define ZOR_FIELD_PCLMUL 1

#include "rootfind/family.h"

namespace zor {

struct gf448_ymm {
  using v = __m256i;
};

namespace {

struct lane256 {
  using tag = gf448_ymm;
  using v = __m256i;
  static constexpr int W = 2;
  static v x(v a, v b) { return _mm256_xor_si256(a, b); }
  // Both operands in registers: GCC otherwise loads a row of c again for
  // the second selector.
  template <int I>
  static v clmul(v a, v b) {
    return _mm256_clmulepi64_epi128(rf_in_register(a), rf_in_register(b), I);
  }
  static v shl8(v a) { return _mm256_slli_si256(a, 8); }
  static v shr8(v a) { return _mm256_srli_si256(a, 8); }
  static v hi64(v a) { return _mm256_unpackhi_epi64(a, a); }
  static v lo64(v a, v b) { return _mm256_unpacklo_epi64(a, b); }
  static v mid64(v hi, v lo) { return _mm256_alignr_epi8(hi, lo, 8); }
  static v set1(long long c) { return _mm256_set1_epi64x(c); }
  static v low_word(v a) { return _mm256_blend_epi32(a, _mm256_setzero_si256(), 0xcc); }
  static v zero() { return _mm256_setzero_si256(); }
  static v load(const uint64_t* p) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
  }
  static void store(uint64_t* p, v a) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), a); }
  static v reg(v a) { return rf_in_register(a); }
  static void lanes(v128 out[2], v a) {
    out[0] = _mm256_castsi256_si128(a);
    out[1] = _mm256_extracti128_si256(a, 1);
  }
  static v from_lanes(const v128 in[2]) { return _mm256_set_m128i(in[1], in[0]); }
  static v bcast(v128 a) { return _mm256_broadcastsi128_si256(a); }
};

}  // namespace

void rf_square_v256(uint8_t* v, const uint8_t* u, rf_work* w, const rf_schedule& s,
                    const rf_pipe* pipe) {
  rf_square_lanes<lane256>(v, u, w, s, pipe);
}

void rf_square_two_phase_v256(uint8_t* v, const uint8_t* u, rf_work* w, const rf_schedule& s) {
  rf_square_two_phase<lane256>(v, u, w, s);
}

gf448_v rf_gcd_sweep_v256(gf2ext448* a, gf2ext448* b, unsigned r, const gf448_fixed f[3]) {
  return rf_gcd_sweep_lanes<lane256>(a, b, r, f);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

}  // namespace zor

#endif  // x86-64
