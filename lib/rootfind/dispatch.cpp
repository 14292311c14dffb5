// The root finder's kernel table and its process-wide run counters.
#include <atomic>

#include "cpu.h"
#include "rootfind/internal.h"

namespace zor {

namespace {

// Widest first; the last entry needs nothing the build does not target.
constexpr cpu_kernel<rf_square_fn> kSquare[] = {
    {CPU_VPCLMULQDQ | CPU_AVX512, RF_KERNEL_V512, rf_square_v512},
    {CPU_VPCLMULQDQ, RF_KERNEL_V256, rf_square_v256},
    {0, RF_KERNEL_BASE, rf_square_base},
};
constexpr cpu_kernel<rf_gcd_sweep_fn> kGcdSweep[] = {
    {CPU_VPCLMULQDQ | CPU_AVX512, RF_KERNEL_V512, rf_gcd_sweep_v512},
    {CPU_VPCLMULQDQ, RF_KERNEL_V256, rf_gcd_sweep_v256},
    {0, RF_KERNEL_BASE, rf_gcd_sweep_base},
};

std::atomic<unsigned long> g_runs[RF_SLOTS][RF_KERNELS];
std::atomic<unsigned long> g_frobenius;
std::atomic<unsigned long> g_cancelled;

}  // namespace

rf_dispatch rf_kernels() {
  const auto& sq = cpu_pick(kSquare);
  const auto& gs = cpu_pick(kGcdSweep);
  return {sq.fn, rf_kernel(sq.id), gs.fn, rf_kernel(gs.id)};
}

void rf_count_run(rf_slot slot, int kernel) {
  g_runs[slot][kernel].fetch_add(1, std::memory_order_relaxed);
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
