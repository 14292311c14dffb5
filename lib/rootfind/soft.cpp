// The portable kernels: one 128-bit lane as two words, the products in plain
// integer arithmetic (clmul64), for any 64-bit CPU. The build's own target.
#include "rootfind/family.h"

namespace zor {

namespace {

struct lane_soft_k : lane_soft {
  static constexpr int W = 1;
  static v zero() { return v128_make(0, 0); }
  static v load(const uint64_t* p) { return v128_make(p[0], p[1]); }
  static void store(uint64_t* p, v a) {
    p[0] = v128_word(a, 0);
    p[1] = v128_word(a, 1);
  }
  static v reg(v a) { return a; }
  static void lanes(v128 out[1], v a) { out[0] = a; }
  static v from_lanes(const v128 in[1]) { return in[0]; }
  static v bcast(v128 a) { return a; }
};

}  // namespace

void rf_square_soft(uint8_t* v, const uint8_t* u, rf_work* w, const rf_schedule& s,
                    const rf_pipe* pipe) {
  rf_square_lanes<lane_soft_k>(v, u, w, s, pipe);
}

gf448_v rf_gcd_sweep_soft(gf2ext448* a, gf2ext448* b, unsigned r, const gf448_fixed f[3]) {
  return rf_gcd_sweep_lanes<lane_soft_k>(a, b, r, f);
}

}  // namespace zor
