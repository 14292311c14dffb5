// The baseline check. This file is compiled without AVX and PCLMULQDQ (see
// lib/CMakeLists.txt) so that it can run, and say no, on a CPU that lacks
// them; everything else in the library may use them anywhere.
#include "cpu_baseline.h"

#include <cpuid.h>

namespace zor {

namespace {

constexpr unsigned kLeaf1PclMul = 1u << 1;               // ECX
constexpr unsigned kLeaf1OsXsave = 1u << 27;             // ECX: XGETBV is usable
constexpr unsigned kLeaf1Avx = 1u << 28;                 // ECX
constexpr unsigned kLeaf7Avx2 = 1u << 5;                 // EBX
constexpr unsigned kXcr0SseAvx = (1u << 1) | (1u << 2);  // XMM and YMM state

}  // namespace

int zor_cpu_baseline_ok() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
  const unsigned need1 = kLeaf1PclMul | kLeaf1OsXsave | kLeaf1Avx;
  if ((c & need1) != need1) return 0;
  unsigned lo, hi;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  if ((lo & kXcr0SseAvx) != kXcr0SseAvx) return 0;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return 0;
  return (b & kLeaf7Avx2) != 0;
}

}  // namespace zor
