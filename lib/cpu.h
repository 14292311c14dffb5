// Run-time CPU feature detection for the faster field kernels, and the one
// rule by which every module picks among its kernels. The baseline
// (PCLMULQDQ + AVX2) is what the build targets; ZOR_CPU_MASK (hex bits of
// cpu_feature) or cpu_set_mask hides features so tests and valgrind can run
// the baseline path. Every path gives byte-identical results.
#pragma once
#include <cstddef>

namespace zor {

enum cpu_feature : unsigned {
  CPU_VPCLMULQDQ = 1u << 0,  // 256-bit carry-less multiply (with AVX2)
  CPU_AVX512 = 1u << 1,      // AVX-512F/BW/VL
  CPU_GFNI = 1u << 2,        // GF(2^8) affine byte transforms (with AVX2)
};

// cpu_features returns the detected features minus the masked ones. Any
// thread may call it while another changes the mask.
unsigned cpu_features();
// cpu_set_mask hides |mask| and the ZOR_CPU_MASK bits from cpu_features
// (and forgets earlier masks).
void cpu_set_mask(unsigned mask);

// One entry of a module's kernel list: the features the kernel needs, its
// number in the module's run counters, and the function.
template <typename Fn>
struct cpu_kernel {
  unsigned needs;
  int id;
  Fn fn;
};

// cpu_pick returns the first entry of |list| whose features cpu_features()
// has now. Lists run widest first and end at an entry that needs nothing.
template <typename Fn, size_t N>
const cpu_kernel<Fn>& cpu_pick(const cpu_kernel<Fn> (&list)[N]) {
  static_assert(N > 0, "a kernel list ends at the baseline");
  const unsigned f = cpu_features();
  for (const auto& k : list)
    if ((k.needs & f) == k.needs) return k;
  return list[N - 1];
}

}  // namespace zor
