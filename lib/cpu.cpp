#include "cpu.h"

#include <atomic>
#include <cstdlib>

#if defined(__x86_64__)
#include <cpuid.h>
#elif defined(__aarch64__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace zor {

namespace {

#if defined(__x86_64__)
unsigned xcr0() {
  unsigned lo, hi;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return lo;
}

unsigned detect() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
  const unsigned pclmul = 1u << 1, osxsave = 1u << 27, avx = 1u << 28;  // leaf 1, ECX
  if ((c & (pclmul | osxsave | avx)) != (pclmul | osxsave | avx)) return 0;
  const unsigned x0 = xcr0();
  if ((x0 & 0x6) != 0x6) return 0;                                             // XMM and YMM state
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d) || !(b & (1u << 5))) return 0;  // AVX2
  unsigned f = CPU_PCLMUL_AVX2;
  if (c & (1u << 10)) f |= CPU_VPCLMULQDQ;
  if (c & (1u << 8)) f |= CPU_GFNI;
  const unsigned avx512 = (1u << 16) | (1u << 30) | (1u << 31);  // F, BW, VL
  // The OS must save the opmask and upper zmm state too (XCR0 bits 5-7).
  if ((b & avx512) == avx512 && (x0 & 0xe6) == 0xe6) f |= CPU_AVX512;
  return f;
}
#elif defined(__aarch64__)
unsigned detect() {
  return (getauxval(AT_HWCAP) & HWCAP_PMULL) ? unsigned{CPU_PMULL} : 0u;
}
#else
unsigned detect() {
  return 0;
}
#endif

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

unsigned cpu_detected_features() {
  static const unsigned detected = detect();
  return detected;
}

unsigned cpu_features() {
  unsigned f = cpu_detected_features() & ~mask().load(std::memory_order_relaxed);
  // Every wider x86 kernel also relies on AVX2.
  if (!(f & CPU_PCLMUL_AVX2)) f &= ~(CPU_VPCLMULQDQ | CPU_AVX512 | CPU_GFNI);
  return f;
}

void cpu_set_mask(unsigned m) {
  mask().store(m | env_mask(), std::memory_order_relaxed);
}

}  // namespace zor
