// The affine form of the output map on the GF(2^8) affine instruction over
// 256-bit lanes (GFNI with AVX2), chosen at run time where the CPU has it.
#if defined(__x86_64__)
#include <immintrin.h>

#define ZOR_KERNEL_FN __attribute__((target("gfni,avx2")))
#include "trapdoor/outmap_kernels.h"

namespace zor {

namespace {

struct GfniOps : Avx2Ops {
  ZOR_KERNEL_FN static V affine(V x, V a) { return _mm256_gf2p8affine_epi64_epi8(x, a, 0); }
};

}  // namespace

ZOR_KERNEL_FN void zor_outmap_gfni(uint8_t* out, const zor_outmap& g, const gf448_v* y,
                                   unsigned n) {
  gfni_outmap<GfniOps>(out, g, y, n);
}

}  // namespace zor

#endif  // x86-64
