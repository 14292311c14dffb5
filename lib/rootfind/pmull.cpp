// The kernels on the aarch64 64-bit polynomial multiply (PMULL), one 128-bit
// lane per instruction. Every function of this source, the field's inline
// ones included, is compiled with the crypto extension; nothing here runs
// unless the dispatch table picked it.
#if defined(__aarch64__)
#include <arm_neon.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef ZOR_GF2EXT448_H
#error "the field header must first be included inside the target region"
#endif
#pragma GCC push_options
#pragma GCC target("+crypto")
#define ZOR_FIELD_PMULL 1

#include "rootfind/family.h"

namespace zor {

namespace {

using lane_pmull_k = rf_word_lane<lane_pmull>;

}  // namespace

void rf_square_pmull(uint8_t* v, const uint8_t* u, rf_work* w, const rf_schedule& s,
                     const rf_pipe* pipe) {
  rf_square_lanes<lane_pmull_k>(v, u, w, s, pipe);
}

gf448_v rf_gcd_sweep_pmull(gf2ext448* a, gf2ext448* b, unsigned r, const gf448_fixed f[3]) {
  return rf_gcd_sweep_lanes<lane_pmull_k>(a, b, r, f);
}

}  // namespace zor

#pragma GCC pop_options

#endif  // aarch64
