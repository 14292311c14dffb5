#include "cpu.h"

#include <cpuid.h>

#include <atomic>
#include <cstdlib>

namespace zor {

namespace {

unsigned detect() {
  unsigned a, b, c, d;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return 0;
  unsigned f = 0;
  const bool avx2 = b & (1u << 5);
  if (avx2 && (c & (1u << 10))) f |= CPU_VPCLMULQDQ;
  if (avx2 && (c & (1u << 8))) f |= CPU_GFNI;
  const unsigned avx512 = (1u << 16) | (1u << 30) | (1u << 31);  // F, BW, VL
  if ((b & avx512) == avx512) {
    // The OS must save the opmask and upper zmm state (XCR0 bits 5-7).
    unsigned lo, hi;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    if ((lo & 0xe6) == 0xe6) f |= CPU_AVX512;
  }
  return f;
}

unsigned env_mask() {
  const char* s = std::getenv("ZOR_CPU_MASK");
  return s ? static_cast<unsigned>(std::strtoul(s, nullptr, 16)) : 0;
}

// Read by every kernel choice, on any thread; set by tests and benchmarks.
// A function-local static so that a choice made during static
// initialisation already sees ZOR_CPU_MASK.
std::atomic<unsigned>& mask() {
  static std::atomic<unsigned> m{env_mask()};
  return m;
}

}  // namespace

unsigned cpu_features() {
  static const unsigned detected = detect();
  return detected & ~mask().load(std::memory_order_relaxed);
}

void cpu_set_mask(unsigned m) {
  mask().store(m | env_mask(), std::memory_order_relaxed);
}

}  // namespace zor
