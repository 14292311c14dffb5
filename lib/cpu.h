// Run-time CPU feature detection for the faster field kernels. The baseline
// (PCLMULQDQ + AVX2) is what the build targets; ZOR_CPU_MASK (hex bits of
// cpu_feature) or cpu_set_mask hides features so tests and valgrind can run
// the baseline path. Every path gives byte-identical results.
#pragma once

namespace zor {

enum cpu_feature : unsigned {
  CPU_VPCLMULQDQ = 1u << 0,  // 256-bit carry-less multiply (with AVX2)
  CPU_AVX512 = 1u << 1,      // AVX-512F/BW/VL
  CPU_GFNI = 1u << 2,        // GF(2^8) affine byte transforms (with AVX2)
};

// cpu_features returns the detected features minus the masked ones.
unsigned cpu_features();
// cpu_set_mask hides |mask| from cpu_features (and forgets earlier masks).
void cpu_set_mask(unsigned mask);

}  // namespace zor
