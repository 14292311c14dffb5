// The one dispatch point of the root finder's kernels and the process-wide
// run counters.
#include <atomic>
#include <mutex>

#include "cpu.h"
#include "rootfind/internal.h"
#include "trapdoor/internal.h"

namespace zor {

namespace {

template <typename Fn, typename Id = rf_kernel>
struct choice {
  unsigned needs;  // cpu_feature bits
  Id id;
  Fn fn;
};

// Best first; the last entry is the portable kernel.
constexpr choice<rf_square_fn> kSquare[] = {
    {CPU_VPCLMULQDQ | CPU_AVX512, RF_KERNEL_V512, rf_square_v512},
    {CPU_VPCLMULQDQ, RF_KERNEL_V256, rf_square_v256},
    {CPU_PCLMUL_AVX2, RF_KERNEL_BASE, rf_square_base},
    {0, RF_KERNEL_SOFT, rf_square_soft},
};
constexpr choice<rf_gcd_sweep_fn> kGcdSweep[] = {
    {CPU_VPCLMULQDQ | CPU_AVX512, RF_KERNEL_V512, rf_gcd_sweep_v512},
    {CPU_VPCLMULQDQ, RF_KERNEL_V256, rf_gcd_sweep_v256},
    {CPU_PCLMUL_AVX2, RF_KERNEL_BASE, rf_gcd_sweep_base},
    {0, RF_KERNEL_SOFT, rf_gcd_sweep_soft},
};
// The masked-row output map is the portable one.
constexpr choice<rf_output_map_fn, rf_outmap_kernel> kOutputMap[] = {
    {CPU_GFNI, RF_OUTMAP_GFNI, zor_outmap_gfni},
    {CPU_PCLMUL_AVX2, RF_OUTMAP_NIBBLE, zor_outmap_nibble},
    {0, RF_OUTMAP_MASKED, zor_outmap_masked},
};

template <typename Fn, typename Id, size_t N>
const choice<Fn, Id>& pick(const choice<Fn, Id> (&list)[N], unsigned features) {
  for (const auto& c : list)
    if ((c.needs & features) == c.needs) return c;
  return list[N - 1];
}

constexpr unsigned kUnfilled = ~0u;  // no feature word has every bit set
std::atomic<unsigned> g_filled_for{kUnfilled};
std::mutex g_fill;
rf_dispatch g_table;

std::atomic<unsigned long> g_runs[RF_SLOTS][RF_KERNELS];
std::atomic<unsigned long> g_frobenius;

}  // namespace

const rf_dispatch& rf_kernels() {
  const unsigned f = cpu_features();
  if (g_filled_for.load(std::memory_order_acquire) != f) {
    const std::lock_guard<std::mutex> lock(g_fill);
    if (g_filled_for.load(std::memory_order_relaxed) != f) {
      const auto& sq = pick(kSquare, f);
      const auto& gs = pick(kGcdSweep, f);
      const auto& om = pick(kOutputMap, f);
      g_table = {sq.fn, sq.id, gs.fn, gs.id, om.fn, om.id};
      g_filled_for.store(f, std::memory_order_release);
    }
  }
  return g_table;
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

}  // namespace zor
