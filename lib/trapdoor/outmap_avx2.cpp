// The nibble-table form of the output map on AVX2 byte shuffles, chosen at
// run time where the CPU has AVX2.
#if defined(__x86_64__)
#include <immintrin.h>

#define ZOR_KERNEL_FN __attribute__((target("avx2")))
#include "trapdoor/outmap_kernels.h"

namespace zor {

ZOR_KERNEL_FN void zor_outmap_nibble(uint8_t* out, const zor_outmap& g, const gf448_v* y,
                                     unsigned n) {
  nibble_outmap<Avx2Ops>(out, g, y, n);
}

}  // namespace zor

#endif  // x86-64
