// The CPU baseline that the whole library is built for.
#pragma once

// zor_cpu_baseline_ok returns 1 when the CPU has PCLMULQDQ and AVX2 and the
// operating system saves the AVX register state, else 0. It reads CPUID
// itself, so ZOR_CPU_MASK (which masks only the optional fast paths) never
// hides these two, and it runs on any x86-64 CPU.
namespace zor {

int zor_cpu_baseline_ok();

// zor_cpu_baseline_message is the one line a program prints on standard
// error, before anything else, on a CPU without the baseline.
inline constexpr const char* zor_cpu_baseline_message =
    "this program needs an x86-64 CPU with PCLMULQDQ and AVX2.\n";

}  // namespace zor
