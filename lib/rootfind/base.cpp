// The baseline kernels on 128-bit PCLMULQDQ (the build's own target).
#include "rootfind/family.h"

namespace zor {

namespace {

struct lane128k : lane128 {
  static constexpr int W = 1;
  static v zero() { return _mm_setzero_si128(); }
  static v load(const uint64_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
  static void store(uint64_t* p, v a) { _mm_store_si128(reinterpret_cast<__m128i*>(p), a); }
  static v reg(v a) { return rf_in_register(a); }
  static void lanes(__m128i out[1], v a) { out[0] = a; }
  static v from_lanes(const __m128i in[1]) { return in[0]; }
  static v bcast(__m128i a) { return a; }
};

}  // namespace

void rf_square_base(uint8_t* v, const uint8_t* u, rf_work* w, const rf_schedule& s,
                    const rf_pipe* pipe) {
  rf_square_lanes<lane128k>(v, u, w, s, pipe);
}

gf448_v rf_gcd_sweep_base(gf2ext448* a, gf2ext448* b, unsigned r, const gf448_fixed f[3]) {
  return rf_gcd_sweep_lanes<lane128k>(a, b, r, f);
}

}  // namespace zor
