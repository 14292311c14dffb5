// The squaring kernel on 256-bit carry-less multiplies: one instruction
// forms two of the 24 partial products of a term, so the twelve 256-bit
// accumulators hold all of them and each term is read once.
#include "rootfind_internal.h"

#define RF_VPCLMUL __attribute__((target("avx2,pclmul,vpclmulqdq")))

namespace {

RF_VPCLMUL inline void accumulate(__m128i p[24], const rf_work* w, const rf_schedule& s, int t) {
  __m256i acc[12];
  for (int i = 0; i < 12; i++) acc[i] = _mm256_setzero_si256();
  for (unsigned j = s.lo[t]; j < s.hi[t]; j++) {
    const __m256i* c = reinterpret_cast<const __m256i*>(w->c[t - s.deg[j]].q);
    const __m256i* m = reinterpret_cast<const __m256i*>(w->m[j].q);
    for (int q = 0; q < 6; q++) {
      const __m256i x = _mm256_load_si256(c + q);
      const __m256i y = rf_in_register(_mm256_load_si256(m + q));
      acc[2 * q] = _mm256_xor_si256(acc[2 * q], _mm256_clmulepi64_epi128(x, y, 0x00));
      acc[2 * q + 1] = _mm256_xor_si256(acc[2 * q + 1], _mm256_clmulepi64_epi128(x, y, 0x11));
    }
  }
  // Lane 0 of acc[2q] is product 4q, lane 1 product 4q + 2; acc[2q + 1]
  // holds 4q + 1 and 4q + 3.
  for (int q = 0; q < 6; q++) {
    p[4 * q] = _mm256_castsi256_si128(acc[2 * q]);
    p[4 * q + 2] = _mm256_extracti128_si256(acc[2 * q], 1);
    p[4 * q + 1] = _mm256_castsi256_si128(acc[2 * q + 1]);
    p[4 * q + 3] = _mm256_extracti128_si256(acc[2 * q + 1], 1);
  }
}

}  // namespace

RF_VPCLMUL void rf_square_vpclmul(uint8_t* v, const uint8_t* u, rf_work* w, const rf_schedule& s) {
  for (int t = RF_TOP; t >= 0; t--) {
    __m128i p[24];
    accumulate(p, w, s, t);
    gf448_wide x = rf_recombine(p);
    if ((t & 1) == 0) rf_add_square(&x, gf448_load(u + sizeof(gf2ext448) * (t / 2)));
    const gf448_v e = gf448_reduce(x);
    if (t >= static_cast<int>(RF_DEG))
      rf_expand(&w->c[t - RF_DEG], e);
    else
      gf448_store(v + sizeof(gf2ext448) * t, e);
  }
}
