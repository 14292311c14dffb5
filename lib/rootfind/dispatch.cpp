// The root finder's kernel table and its process-wide run counters.
#include <atomic>

#include "cpu.h"
#include "rootfind/internal.h"

namespace zor {

namespace {

// Widest first; the last entry is the portable kernel.
constexpr cpu_kernel<rf_square_fn> kSquare[] = {
#if defined(__x86_64__)
    {CPU_VPCLMULQDQ | CPU_AVX512, RF_KERNEL_V512, rf_square_v512},
    {CPU_VPCLMULQDQ, RF_KERNEL_V256, rf_square_v256},
    {CPU_PCLMUL_AVX2, RF_KERNEL_BASE, rf_square_base},
#elif defined(__aarch64__)
    {CPU_PMULL, RF_KERNEL_PMULL, rf_square_pmull},
#endif
    {0, RF_KERNEL_SOFT, rf_square_soft},
};
// Entry order matters here too: the first entry whose features are present wins, so the one
// requiring none must stay last.
constexpr cpu_kernel<rf_gcd_sweep_fn> kGcdSweep[] = {
#if defined(__x86_64__)
    {CPU_VPCLMULQDQ | CPU_AVX512, RF_KERNEL_V512, rf_gcd_sweep_v512},
    {CPU_VPCLMULQDQ, RF_KERNEL_V256, rf_gcd_sweep_v256},
    {CPU_PCLMUL_AVX2, RF_KERNEL_BASE, rf_gcd_sweep_base},
#elif defined(__aarch64__)
    {CPU_PMULL, RF_KERNEL_PMULL, rf_gcd_sweep_pmull},
#endif
    {0, RF_KERNEL_SOFT, rf_gcd_sweep_soft},
};

// Starts at zero as static storage. Indexes go unchecked, so a new kernel id must stay below
// RF_KERNELS.
std::atomic<unsigned long> g_runs[RF_SLOTS][RF_KERNELS];
std::atomic<unsigned long> g_frobenius;
std::atomic<unsigned long> g_cancelled;

}  // namespace

rf_dispatch rf_kernels() {
  // Each slot is picked on its own, and the id travels with the function pointer so that a caller
  // can count the kernel it really runs.
  const auto& sq = cpu_pick(kSquare);
  const auto& gs = cpu_pick(kGcdSweep);
  return {sq.fn, rf_kernel(sq.id), gs.fn, rf_kernel(gs.id)};
}

void rf_count_run(rf_slot slot, int kernel) {
  // Relaxed order suffices because no other data is published through these counts; concurrent
  // increments are still not lost.
  g_runs[slot][kernel].fetch_add(1, std::memory_order_relaxed);
  // One square-slot count stands for a whole root finding, not for each of its 439 squarings.
  if (slot == RF_SLOT_SQUARE) g_frobenius.fetch_add(1, std::memory_order_relaxed);
}

unsigned long rf_kernel_runs(rf_slot slot, int kernel) {
  return g_runs[slot][kernel].load(std::memory_order_relaxed);
}

unsigned long rf_frobenius_count() {
  return g_frobenius.load(std::memory_order_relaxed);
}

void rf_count_cancel() {
  g_cancelled.fetch_add(1, std::memory_order_relaxed);
}

unsigned long rf_cancelled_count() {
  return g_cancelled.load(std::memory_order_relaxed);
}

}  // namespace zor
