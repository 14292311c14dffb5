// The portable kernels: one 128-bit lane as two words, the products in plain
// integer arithmetic (clmul64), for any 64-bit CPU. The build's own target.
#include "rootfind/family.h"

namespace zor {

namespace {

using lane_soft_k = rf_word_lane<lane_soft>;

}  // namespace

// Two phases where products are dear (fewer of them, at the price of the
// low outputs' accumulators in memory); one phase on a handoff, which needs
// the outputs made from the top down.
void rf_square_soft(uint8_t* v, const uint8_t* u, rf_work* w, const rf_schedule& s,
                    const rf_pipe* pipe) {
  if (pipe)
    rf_square_lanes<lane_soft_k>(v, u, w, s, pipe);
  else
    rf_square_two_phase<lane_soft_k>(v, u, w, s);
}

void rf_square_two_phase_soft(uint8_t* v, const uint8_t* u, rf_work* w, const rf_schedule& s) {
  rf_square_two_phase<lane_soft_k>(v, u, w, s);
}

void rf_square_one_phase_soft(uint8_t* v, const uint8_t* u, rf_work* w, const rf_schedule& s,
                              const rf_pipe* pipe) {
  rf_square_lanes<lane_soft_k>(v, u, w, s, pipe);
}

gf448_v rf_gcd_sweep_soft(gf2ext448* a, gf2ext448* b, unsigned r, const gf448_fixed f[3]) {
  return rf_gcd_sweep_lanes<lane_soft_k>(a, b, r, f);
}

}  // namespace zor
