// The portable kernels: one 128-bit lane as two words, the products in plain
// integer arithmetic (clmul64), for any 64-bit CPU. The build's own target.
#include "rootfind/family.h"

namespace zor {

namespace {

using lane_soft_k = rf_word_lane<lane_soft>;

}  // namespace

void rf_square_soft(uint8_t* v, const uint8_t* u, rf_work* w, const rf_schedule& s,
                    const rf_pipe* pipe) {
  rf_square_lanes<lane_soft_k>(v, u, w, s, pipe);
}

gf448_v rf_gcd_sweep_soft(gf2ext448* a, gf2ext448* b, unsigned r, const gf448_fixed f[3]) {
  return rf_gcd_sweep_lanes<lane_soft_k>(a, b, r, f);
}

}  // namespace zor
