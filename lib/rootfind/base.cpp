// The kernels on 128-bit PCLMULQDQ. Every function of this source, the
// field's inline ones included, is compiled for PCLMULQDQ with AVX2; nothing
// here runs unless the dispatch table picked it.
#if defined(__x86_64__)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef ZOR_GF2EXT448_H
#error "the field header must first be included inside the target region"
#endif
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,pclmul"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,pclmul")
#endif
#define ZOR_FIELD_PCLMUL 1

#include "rootfind/family.h"

namespace zor {

namespace {

struct lane128k : lane128 {
  static constexpr int W = 1;
  static v zero() { return _mm_setzero_si128(); }
  static v load(const uint64_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
  static void store(uint64_t* p, v a) { _mm_store_si128(reinterpret_cast<__m128i*>(p), a); }
  static v reg(v a) { return rf_in_register(a); }
  static void lanes(v128 out[1], v a) { out[0] = a; }
  static v from_lanes(const v128 in[1]) { return in[0]; }
  static v bcast(v128 a) { return a; }
};

}  // namespace

void rf_square_base(uint8_t* v, const uint8_t* u, rf_work* w, const rf_schedule& s,
                    const rf_pipe* pipe) {
  rf_square_lanes<lane128k>(v, u, w, s, pipe);
}

void rf_square_two_phase_base(uint8_t* v, const uint8_t* u, rf_work* w, const rf_schedule& s) {
  rf_square_two_phase<lane128k>(v, u, w, s);
}

gf448_v rf_gcd_sweep_base(gf2ext448* a, gf2ext448* b, unsigned r, const gf448_fixed f[3]) {
  return rf_gcd_sweep_lanes<lane128k>(a, b, r, f);
}

}  // namespace zor

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif  // x86-64
