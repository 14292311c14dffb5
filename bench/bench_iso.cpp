// Cost of one basis conversion (448 masked row additions).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "gfext_iso_448.h"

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
}

void BM_iso_to_tower(benchmark::State& state) {
  run(state, gf2448to25656);
}
void BM_iso_from_tower(benchmark::State& state) {
  run(state, gf25656to2448);
}

// The central-map pattern: from tower form, field work, back to tower form.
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
}

// A table that is not one of the two built-in ones takes the row-by-row path.
void BM_iso_other_table(benchmark::State& state) {
  static uint8_t copy[448][64];
  std::memcpy(copy, gf2448to25656, sizeof copy);
  run(state, copy);
}

}  // namespace

BENCHMARK(BM_iso_to_tower);
BENCHMARK(BM_iso_from_tower);
BENCHMARK(BM_iso_round_trip);
BENCHMARK(BM_iso_other_table);
BENCHMARK_MAIN();
