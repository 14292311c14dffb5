// Throughput of the CTR_DRBG and the program random source, against the
// block-by-block way (a fresh single-block ECB context per counter value).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "entropy.h"
#include "rng.h"

using namespace zor;

namespace {

// Times three ways of filling a buffer with random bytes and reports each as bytes per second.
// Every benchmark calls seed_once before its loop; the static initialiser seeds from the fixed
// bytes 0 to 47 on the first call and does nothing after that. The per-block variant works
// directly on DRBG_ctx, so its Key and V carry over from one iteration to the next.
void seed_once() {
  static const bool done = [] {
    unsigned char seed[48];
    for (int i = 0; i < 48; ++i) seed[i] = static_cast<unsigned char>(i);
    randombytes_init(seed, nullptr, 256);
    return true;
  }();
  (void)done;
}

void BM_randombytes(benchmark::State& state) {
  seed_once();
  std::vector<unsigned char> out(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    randombytes(out.data(), out.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_randombytes)->Arg(16)->Arg(60)->Arg(4096)->Arg(1 << 20);

// The same request served with one fresh ECB context per block.
void BM_randombytes_per_block_ecb(benchmark::State& state) {
  seed_once();
  std::vector<unsigned char> out(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    unsigned char block[16];
    for (size_t off = 0; off < out.size(); off += 16) {
      // V is a big-endian counter: a byte that wraps to 0 carries into the one before it, so a
      // tail of 00 ff becomes 01 00.
      for (int i = 15; i >= 0; --i)
        if (++DRBG_ctx.V[i] != 0) break;
      AES256_ECB(DRBG_ctx.Key, DRBG_ctx.V, block);
      std::memcpy(out.data() + off, block, std::min<size_t>(16, out.size() - off));
    }
    // Three more blocks replace Key and V after each request, so 60 bytes cost 4 + 3 = 7 ECB
    // calls. They are collected in temp because Key and V are still inputs until the third is
    // done.
    unsigned char temp[48];
    for (int j = 0; j < 3; ++j) {
      for (int i = 15; i >= 0; --i)
        if (++DRBG_ctx.V[i] != 0) break;
      AES256_ECB(DRBG_ctx.Key, DRBG_ctx.V, temp + 16 * j);
    }
    std::memcpy(DRBG_ctx.Key, temp, 32);
    std::memcpy(DRBG_ctx.V, temp + 32, 16);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_randombytes_per_block_ecb)->Arg(16)->Arg(60)->Arg(4096);

void BM_prng_bytes(benchmark::State& state) {
  seed_once();
  std::vector<unsigned char> out(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    prng_bytes(out.data(), static_cast<unsigned>(out.size()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_prng_bytes)->Arg(60)->Arg(40992);

}  // namespace

BENCHMARK_MAIN();
