// Field operations, inversion, the gcd and one root finding of a 48-term
// polynomial of degree 513 on each squaring kernel.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "../tests/field_fixtures.h"
#include "cpu.h"
#include "rootfind.h"
#include "rootfind/internal.h"

using namespace zor;

namespace {

// Times field multiplication, squaring and inversion, then the polynomial gcd, whole root findings
// and single squarings on the different kernels. The gcd and root-finding runs go through the
// library's own dispatch: a CPU feature mask, shared by the whole process, steers it to one kernel
// and is cleared again afterwards. The squaring runs call a kernel function directly, so they
// check the CPU features themselves and prepare the schedule and operands that the kernel reads.
// Generators have fixed seeds, so each benchmark starts from the same data in every run.
void BM_mul(benchmark::State& st) {
  std::mt19937_64 g(1);
  fe a = random_fe(g), b = random_fe(g);
  for (auto _ : st) {
    gf2ext448_mul(a.data(), a.data(), b.data());  // dependent chain: latency
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_mul);

void BM_squ(benchmark::State& st) {
  std::mt19937_64 g(2);
  fe a = random_fe(g);
  for (auto _ : st) {
    gf2ext448_squ(a.data(), a.data());
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_squ);

// Inverting in place makes the operand alternate between one value and its inverse, and each call
// has to wait for the one before.
void BM_inv(benchmark::State& st) {
  std::mt19937_64 g(3);
  fe a = random_fe(g);
  for (auto _ : st) {
    gf2ext448_inv_sse(a.data(), a.data());
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_inv);

// Selects a kernel for the benchmark; false (with a message) when the CPU
// lacks it.
bool use_kernel(benchmark::State& st, rf_kernel want) {
  // Indexed by the kernel's enum value. Each entry names the features to hide, so hiding
  // CPU_AVX512 leaves the 256-bit kernel as the widest choice, and 0 hides nothing.
  static const unsigned masks[] = {CPU_MASK_PCLMUL_BASELINE, CPU_AVX512, 0u};
  cpu_set_mask(masks[want]);
  // A mask can only take features away. Asking which kernel was really chosen keeps a fallback on
  // a smaller CPU from being timed under the wrong name.
  if (rf_kernels().square_id == want) return true;
  st.SkipWithError(want == RF_KERNEL_V512 ? "AVX512 unavailable on this CPU"
                                          : "VPCLMULQDQ unavailable on this CPU");
  // Callers return at once on false, so the mask has to be cleared here.
  cpu_set_mask(0);
  return false;
}

void gcd512(benchmark::State& st, rf_kernel want) {
  if (!use_kernel(st, want)) return;
  std::mt19937_64 g(4);
  // 513 coefficients make degree 512, the bound passed to the gcd below. The inputs are const
  // there, so every iteration repeats the same gcd.
  std::vector<fe> a(513), b(513);
  for (auto& c : a) c = random_fe(g);
  for (auto& c : b) c = random_fe(g);
  fe res[2];
  for (auto _ : st)
    benchmark::DoNotOptimize(_get_deg1poly_gcd(reinterpret_cast<gf2ext448*>(res),
                                               reinterpret_cast<const gf2ext448*>(a.data()),
                                               reinterpret_cast<const gf2ext448*>(b.data()), 512));
  // Without this reset the mask would still limit the benchmarks that run later in the process.
  cpu_set_mask(0);
}

void BM_gcd512_pclmul(benchmark::State& st) {
  gcd512(st, RF_KERNEL_BASE);
}
BENCHMARK(BM_gcd512_pclmul)->Unit(benchmark::kMillisecond);
void BM_gcd512_vpclmul(benchmark::State& st) {
  gcd512(st, RF_KERNEL_V256);
}
BENCHMARK(BM_gcd512_vpclmul)->Unit(benchmark::kMillisecond);
void BM_gcd512_vpclmul512(benchmark::State& st) {
  gcd512(st, RF_KERNEL_V512);
}
BENCHMARK(BM_gcd512_vpclmul512)->Unit(benchmark::kMillisecond);

// The polynomial is random and may have no unique root, so the result is only kept from the
// optimiser and not checked.
void root_finding(benchmark::State& st, rf_kernel want) {
  if (!use_kernel(st, want)) return;
  std::mt19937_64 g(5);
  std::vector<fe> c(ZOR_CPOLY_TERMS);
  for (auto& x : c) x = random_fe(g);
  fe root;
  for (auto _ : st)
    benchmark::DoNotOptimize(
        find_unique_root_sparse_poly(root.data(), reinterpret_cast<const gf2ext448*>(c.data()),
                                     kCentralDegrees, ZOR_CPOLY_TERMS));
  cpu_set_mask(0);
}

void BM_root_pclmul(benchmark::State& st) {
  root_finding(st, RF_KERNEL_BASE);
}
BENCHMARK(BM_root_pclmul)->Unit(benchmark::kMillisecond);

void BM_root_vpclmul(benchmark::State& st) {
  root_finding(st, RF_KERNEL_V256);
}
BENCHMARK(BM_root_vpclmul)->Unit(benchmark::kMillisecond);

void BM_root_vpclmul512(benchmark::State& st) {
  root_finding(st, RF_KERNEL_V512);
}
BENCHMARK(BM_root_vpclmul512)->Unit(benchmark::kMillisecond);

// Squarings of the central shape, one after another, by square(v, u, w, s),
// on the grouping of the range argument (0: pairs, 1: quadruples and pairs);
// "products" counts one squaring's products.
template <class F>
void squaring_loop(benchmark::State& st, unsigned needs, rf_kernel kernel, F square,
                   unsigned (*products)(const rf_schedule&)) {
  // Every bit of needs must be present. With needs = VPCLMULQDQ | AVX512 on a CPU that has only
  // the first, the AND leaves one bit and the run is skipped; needs = 0 always passes.
  if ((cpu_features() & needs) != needs) {
    st.SkipWithError("the CPU lacks the features of this kernel");
    return;
  }
  auto s = std::make_unique<rf_schedule>();
  auto w = std::make_unique<rf_work>();
  // The count is one below the number of terms, so the last entry of the degree list stays out of
  // the schedule.
  rf_build_schedule(s.get(), kCentralDegrees, ZOR_CPOLY_TERMS - 1,
                    static_cast<rf_grouping>(st.range(0)));
  std::mt19937_64 g(6);
  std::vector<fe> p(RF_DEG + 1), u(RF_COEFFS), v(RF_COEFFS);
  for (auto& x : p) x = random_fe(g);
  for (auto& x : u) x = random_fe(g);
  // The operand layout depends on the kernel, so kernel and square must belong together. Preparing
  // it before the loop keeps its cost out of the figure.
  rf_prepare_operands(w.get(), *s, reinterpret_cast<const gf2ext448*>(p.data()),
                      rf_kernel_operands(kernel));
  for (auto _ : st) {
    // The swap exchanges the buffers without copying, so each squaring works on the previous
    // result. The pointers must therefore be taken afresh in each round.
    square(v[0].data(), u[0].data(), w.get(), *s);
    std::swap(u, v);
  }
  st.counters["products"] = products(*s);
}

// One squaring on each kernel, called directly.
void squaring(benchmark::State& st, rf_square_fn square, unsigned needs, rf_kernel kernel) {
  // The lambda fits the five-argument kernel to the four-argument call in the loop, with null as
  // the last argument.
  squaring_loop(
      st, needs, kernel,
      [square](uint8_t* v, const uint8_t* u, rf_work* w, const rf_schedule& s) {
        square(v, u, w, s, nullptr);
      },
      rf_schedule_products);
}
// The portable row is its one-phase form (what the kernel was before it
// squared on two phases alone; squaring_two_phase/portable is the kernel).
BENCHMARK_CAPTURE(squaring, portable, rf_square_one_phase_soft, 0u, RF_KERNEL_SOFT)
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMicrosecond);
#if defined(__x86_64__)
BENCHMARK_CAPTURE(squaring, pclmul, rf_square_base, unsigned{CPU_PCLMUL_AVX2}, RF_KERNEL_BASE)
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(squaring, vpclmul, rf_square_v256, unsigned{CPU_VPCLMULQDQ}, RF_KERNEL_V256)
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(squaring, vpclmul512, rf_square_v512, unsigned{CPU_VPCLMULQDQ | CPU_AVX512},
                  RF_KERNEL_V512)
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMicrosecond);
#endif

// The same squaring on two phases (rf_low_term): the high outputs on the
// grouping of the range argument, the low ones on the low phase.
void squaring_two_phase(benchmark::State& st, rf_square_alone_fn square, unsigned needs,
                        rf_kernel kernel) {
  // These kernels already take four arguments and need no adapter, but the counter must be the
  // two-phase one to match the work done.
  squaring_loop(st, needs, kernel, square, rf_schedule_products_two_phase);
}
BENCHMARK_CAPTURE(squaring_two_phase, portable, rf_square_two_phase_soft, 0u, RF_KERNEL_SOFT)
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMicrosecond);
#if defined(__x86_64__)
BENCHMARK_CAPTURE(squaring_two_phase, pclmul, rf_square_two_phase_base, unsigned{CPU_PCLMUL_AVX2},
                  RF_KERNEL_BASE)
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(squaring_two_phase, vpclmul, rf_square_two_phase_v256, unsigned{CPU_VPCLMULQDQ},
                  RF_KERNEL_V256)
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMicrosecond);
// Both features are required because the direct call bypasses dispatch, and an unsupported
// instruction would end the process.
BENCHMARK_CAPTURE(squaring_two_phase, vpclmul512, rf_square_two_phase_v512,
                  unsigned{CPU_VPCLMULQDQ | CPU_AVX512}, RF_KERNEL_V512)
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

BENCHMARK_MAIN();
