// Field operations, inversion, the gcd and one root finding of a 48-term
// polynomial of degree 513 on each squaring kernel.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "cpu.h"
#include "rootfind.h"
#include "rootfind_internal.h"

namespace {

using fe = std::array<uint8_t, 56>;

fe rnd(std::mt19937_64& g) {
  fe e;
  for (int i = 0; i < 7; i++) {
    const uint64_t w = g();
    std::memcpy(e.data() + 8 * i, &w, 8);
  }
  return e;
}

const uint32_t kDegrees[48] = {0,   1,   2,   3,   4,   5,   6,   8,   9,   10,  12,  16,
                               17,  18,  20,  24,  32,  33,  34,  36,  40,  48,  64,  65,
                               66,  68,  72,  80,  96,  128, 129, 130, 132, 136, 144, 160,
                               192, 256, 257, 258, 260, 264, 272, 288, 320, 384, 512, 513};

void BM_mul(benchmark::State& st) {
  std::mt19937_64 g(1);
  fe a = rnd(g), b = rnd(g);
  for (auto _ : st) {
    gf2ext448_mul(a.data(), a.data(), b.data());  // dependent chain: latency
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_mul);

void BM_squ(benchmark::State& st) {
  std::mt19937_64 g(2);
  fe a = rnd(g);
  for (auto _ : st) {
    gf2ext448_squ(a.data(), a.data());
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_squ);

void BM_inv(benchmark::State& st) {
  std::mt19937_64 g(3);
  fe a = rnd(g);
  for (auto _ : st) {
    gf2ext448_inv_sse(a.data(), a.data());
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_inv);

// Selects a kernel for the benchmark; false (with a message) when the CPU
// lacks it.
bool use_kernel(benchmark::State& st, rf_kernel want) {
  cpu_set_mask(want == RF_KERNEL_BASE ? unsigned{CPU_VPCLMULQDQ} : 0u);
  if (rf_select_kernel() == want) return true;
  st.SkipWithError("VPCLMULQDQ unavailable on this CPU");
  cpu_set_mask(0);
  return false;
}

void gcd512(benchmark::State& st, rf_kernel want) {
  if (!use_kernel(st, want)) return;
  std::mt19937_64 g(4);
  std::vector<fe> a(513), b(513);
  for (auto& c : a) c = rnd(g);
  for (auto& c : b) c = rnd(g);
  fe res[2];
  for (auto _ : st)
    benchmark::DoNotOptimize(_get_deg1poly_gcd(reinterpret_cast<gf2ext448*>(res),
                                               reinterpret_cast<const gf2ext448*>(a.data()),
                                               reinterpret_cast<const gf2ext448*>(b.data()), 512));
  cpu_set_mask(0);
}

void BM_gcd512_pclmul(benchmark::State& st) {
  gcd512(st, RF_KERNEL_BASE);
}
BENCHMARK(BM_gcd512_pclmul)->Unit(benchmark::kMillisecond);
void BM_gcd512_vpclmul(benchmark::State& st) {
  gcd512(st, RF_KERNEL_VPCLMUL);
}
BENCHMARK(BM_gcd512_vpclmul)->Unit(benchmark::kMillisecond);

void root_finding(benchmark::State& st, rf_kernel want) {
  if (!use_kernel(st, want)) return;
  std::mt19937_64 g(5);
  std::vector<fe> c(48);
  for (auto& x : c) x = rnd(g);
  fe root;
  for (auto _ : st)
    benchmark::DoNotOptimize(find_unique_root_sparse_poly(
        root.data(), reinterpret_cast<const gf2ext448*>(c.data()), kDegrees, 48));
  cpu_set_mask(0);
}

void BM_root_pclmul(benchmark::State& st) {
  root_finding(st, RF_KERNEL_BASE);
}
BENCHMARK(BM_root_pclmul)->Unit(benchmark::kMillisecond);

void BM_root_vpclmul(benchmark::State& st) {
  root_finding(st, RF_KERNEL_VPCLMUL);
}
BENCHMARK(BM_root_vpclmul)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
