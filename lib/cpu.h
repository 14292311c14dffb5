// Run-time CPU feature detection for the field kernels, and the one rule by
// which every module picks among its kernels. The build targets plain x86-64
// (or aarch64) and runs everywhere on the portable kernels; each feature
// below enables faster ones. ZOR_CPU_MASK (hex bits of cpu_feature) or
// cpu_set_mask hides features so tests and valgrind can run the slower
// paths: ffffffff forces the portable path, 7 the 128-bit PCLMULQDQ one.
// Every path gives byte-identical results.
#pragma once
#include <cstddef>

namespace zor {

enum cpu_feature : unsigned {
  CPU_VPCLMULQDQ = 1u << 0,   // 256-bit carry-less multiply (with AVX2)
  CPU_AVX512 = 1u << 1,       // AVX-512F/BW/VL
  CPU_GFNI = 1u << 2,         // GF(2^8) affine byte transforms (with AVX2)
  CPU_PCLMUL_AVX2 = 1u << 3,  // x86-64: PCLMULQDQ and AVX2 with the OS saving ymm state
  CPU_PMULL = 1u << 4,        // aarch64: the 64-bit polynomial multiply (PMULL)
};

// The features the 128-bit PCLMULQDQ baseline leaves hidden (ZOR_CPU_MASK=7).
constexpr unsigned CPU_MASK_PCLMUL_BASELINE = CPU_VPCLMULQDQ | CPU_AVX512 | CPU_GFNI;

// cpu_features returns the detected features minus the masked ones; hiding
// CPU_PCLMUL_AVX2 hides the x86 features that build on it too. Any thread
// may call it while another changes the mask.
unsigned cpu_features();
// cpu_detected_features is what the CPU has, whatever the mask.
unsigned cpu_detected_features();
// cpu_set_mask hides |mask| and the ZOR_CPU_MASK bits from cpu_features
// (and forgets earlier masks).
void cpu_set_mask(unsigned mask);

// cpu_has is true when every feature of |f| is available now.
inline bool cpu_has(unsigned f) {
  return (cpu_features() & f) == f;
}

// One entry of a module's kernel list: the features the kernel needs, its
// number in the module's run counters, and the function.
template <typename Fn>
struct cpu_kernel {
  unsigned needs;
  int id;
  Fn fn;
};

// cpu_pick returns the first entry of |list| whose features cpu_features()
// has now. Lists run widest first and end at the portable entry, which needs
// nothing.
template <typename Fn, size_t N>
const cpu_kernel<Fn>& cpu_pick(const cpu_kernel<Fn> (&list)[N]) {
  static_assert(N > 0, "a kernel list ends at the baseline");
  const unsigned f = cpu_features();
  for (const auto& k : list)
    if ((k.needs & f) == k.needs) return k;
  return list[N - 1];
}

}  // namespace zor
