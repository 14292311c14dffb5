// Cost of one basis conversion (448 masked row additions).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "gfext_iso_448.h"

using namespace zor;

namespace {

// Inputs differ per call so nothing is hoisted; 64 values stay in L1.
std::vector<uint8_t> random_inputs(size_t n) {
  std::mt19937_64 rng(7);
  std::vector<uint8_t> v(n * 56);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

void run(benchmark::State& state, const uint8_t (*table)[64]) {
  const auto in = random_inputs(64);
  uint8_t out[56];
  size_t i = 0;
  for (auto _ : state) {
    gfext_iso_convert(out, table, &in[56 * (i++ & 63)]);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_iso_to_tower(benchmark::State& state) {
  run(state, gf2448to25656);
}
void BM_iso_from_tower(benchmark::State& state) {
  run(state, gf25656to2448);
}

// The central-map pattern, from tower form and back: the two tables no longer
// fit in L1 together, so this measures conversions streaming a table from L2.
void BM_iso_round_trip(benchmark::State& state) {
  const auto in = random_inputs(64);
  uint8_t mid[56], out[56];
  size_t i = 0;
  for (auto _ : state) {
    gfext_iso_convert(mid, gf25656to2448, &in[56 * (i++ & 63)]);
    gfext_iso_convert(out, gf2448to25656, mid);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(2 * state.iterations());  // conversions
}

// A table that is not one of the two built-in ones takes the row-by-row path.
void BM_iso_other_table(benchmark::State& state) {
  static uint8_t copy[448][64];
  std::memcpy(copy, gf2448to25656, sizeof copy);
  run(state, copy);
}

}  // namespace

// On a shared machine the minimum over repetitions is the telling figure.
double min_of(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}
#define ISO_BENCH(f) BENCHMARK(f)->Repetitions(5)->ComputeStatistics("min", min_of)
ISO_BENCH(BM_iso_to_tower);
ISO_BENCH(BM_iso_from_tower);
ISO_BENCH(BM_iso_round_trip);
ISO_BENCH(BM_iso_other_table);
BENCHMARK_MAIN();
