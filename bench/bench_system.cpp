// The figures of the performance table in one run: the field product, one
// root finding per kernel, key pair, signature (mean over 20 seeded
// messages at 1, 2, 4 and 8 threads, with the mean number of attempts and
// root findings), the cost of starting the signing workers and
// verification.
// scripts/bench.sh runs it with repetitions and adds the programs end to end.
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "../tests/field_fixtures.h"
#include "cpu.h"
#include "entropy.h"
#include "params.h"
#include "rootfind.h"
#include "rootfind/internal.h"
#include "sign.h"

using namespace zor;

namespace {

void BM_gf2ext448_mul(benchmark::State& st) {
  std::mt19937_64 g(1);
  fe a = random_fe(g), b = random_fe(g);
  for (auto _ : st) {
    gf2ext448_mul(a.data(), a.data(), b.data());  // a dependent chain: latency
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_gf2ext448_mul);

// The machine's carry-less multiply rate at each width, next to which the
// root-finding figures are read: independent multiplies summed into twelve
// accumulators, as the squaring kernel does (the operands are hidden from
// the optimiser each round so that the products are formed every time).
// "products" counts 64 x 64 word products.
constexpr int kChains = 12, kRounds = 256;

bool has_features(benchmark::State& st, unsigned needs) {
  if ((cpu_features() & needs) == needs) return true;
  st.SkipWithError("the CPU lacks the features of this width");
  return false;
}

// The best word-product rate of each width (index: words per multiply) over
// the repetitions of this run, 0 before.
double g_rate[5];

double clmul_rate(int width) {
  return g_rate[width];
}

void report_rate(benchmark::State& st, int words, double seconds) {
  const double n = static_cast<double>(st.iterations()) * kRounds * kChains;
  if (seconds > 0) g_rate[words] = std::max(g_rate[words], n * words / seconds);
  st.counters["insn"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
  st.counters["time_per_insn"] =
      benchmark::Counter(n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  st.counters["products"] = benchmark::Counter(n * words, benchmark::Counter::kIsRate);
}

__attribute__((target("pclmul"))) void BM_clmul_rate_128(benchmark::State& st) {
  if (!has_features(st, CPU_PCLMUL_AVX2)) return;
  __m128i a[kChains], x[kChains / 2], y = _mm_set1_epi64x(0x3d);
  for (int i = 0; i < kChains; i++) a[i] = _mm_set1_epi64x(i);
  for (int i = 0; i < kChains / 2; i++) x[i] = _mm_set1_epi64x(0x5b + i);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : st) {
    for (int r = 0; r < kRounds; r++) {
      for (auto& v : x) __asm__("" : "+x"(v));
      for (int i = 0; i < kChains; i += 2) {
        a[i] = _mm_xor_si128(a[i], _mm_clmulepi64_si128(x[i / 2], y, 0x00));
        a[i + 1] = _mm_xor_si128(a[i + 1], _mm_clmulepi64_si128(x[i / 2], y, 0x11));
      }
    }
    benchmark::DoNotOptimize(a);
  }
  report_rate(st, 1,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

__attribute__((target("avx2,vpclmulqdq"))) void BM_clmul_rate_256(benchmark::State& st) {
  if (!has_features(st, CPU_VPCLMULQDQ)) return;
  __m256i a[kChains], x[kChains / 2], y = _mm256_set1_epi64x(0x3d);
  for (int i = 0; i < kChains; i++) a[i] = _mm256_set1_epi64x(i);
  for (int i = 0; i < kChains / 2; i++) x[i] = _mm256_set1_epi64x(0x5b + i);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : st) {
    for (int r = 0; r < kRounds; r++) {
      for (auto& v : x) __asm__("" : "+x"(v));
      for (int i = 0; i < kChains; i += 2) {
        a[i] = _mm256_xor_si256(a[i], _mm256_clmulepi64_epi128(x[i / 2], y, 0x00));
        a[i + 1] = _mm256_xor_si256(a[i + 1], _mm256_clmulepi64_epi128(x[i / 2], y, 0x11));
      }
    }
    benchmark::DoNotOptimize(a);
  }
  report_rate(st, 2,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

__attribute__((target("avx512f,vpclmulqdq"))) void BM_clmul_rate_512(benchmark::State& st) {
  if (!has_features(st, CPU_VPCLMULQDQ | CPU_AVX512)) return;
  __m512i a[kChains], x[kChains / 2], y = _mm512_set1_epi64(0x3d);
  for (int i = 0; i < kChains; i++) a[i] = _mm512_set1_epi64(i);
  for (int i = 0; i < kChains / 2; i++) x[i] = _mm512_set1_epi64(0x5b + i);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : st) {
    for (int r = 0; r < kRounds; r++) {
      for (auto& v : x) __asm__("" : "+v"(v));
      for (int i = 0; i < kChains; i += 2) {
        a[i] = _mm512_xor_si512(a[i], _mm512_clmulepi64_epi128(x[i / 2], y, 0x00));
        a[i + 1] = _mm512_xor_si512(a[i + 1], _mm512_clmulepi64_epi128(x[i / 2], y, 0x11));
      }
    }
    benchmark::DoNotOptimize(a);
  }
  report_rate(st, 4,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

BENCHMARK(BM_clmul_rate_128);
BENCHMARK(BM_clmul_rate_256);
BENCHMARK(BM_clmul_rate_512);

// Every word product of one root finding on the central degree list, split
// by where it runs: at the kernel's width (the squarings and the gcd sweep)
// and in 128-bit multiplies (the field code around them). A field product
// is 23 word products on the 128-bit lanes and its reduction 7; a square
// term is 7.
struct root_products {
  double wide, narrow;
};

root_products root_finding_products(rf_kernel kernel, unsigned threads) {
  constexpr double kMul = 23, kReduce = 7, kSquare = 7;
  auto s = std::make_unique<rf_schedule>();
  rf_build_schedule(s.get(), kCentralDegrees, ZOR_CPOLY_TERMS - 1, rf_kernel_grouping(kernel));
  // Each reduction product is one row multiply per word of the expanded
  // operand the kernel multiplies (22 or 24); each output is reduced once,
  // each even one adds a square.
  const double per_term = rf_kernel_operands(kernel) == RF_OPERANDS_22 ? 22 : 24;
  const double squaring =
      per_term * (rf_kernel_two_phase(kernel) && threads == 1 ? rf_schedule_products_two_phase(*s)
                                                              : rf_schedule_products(*s)) +
      kReduce * (RF_TOP + 1) + kSquare * RF_COEFFS;
  // The gcd of two degree-512 polynomials: pass r (512 .. 2) sweeps k < r
  // with three products and two reductions each; its own nine products and
  // seven reductions, and the last pass's four, are narrow.
  // The wider lanes' field product is 24 word products (gf448_lmul_wide).
  const double sweep_mul = kernel == RF_KERNEL_V256 || kernel == RF_KERNEL_V512 ? 24 : kMul;
  const double sweep_steps = (RF_COEFFS - 1.0) * RF_COEFFS / 2 - 1;
  const double gcd_wide = sweep_steps * (3 * sweep_mul + 2 * kReduce);
  const double gcd_narrow = (RF_COEFFS - 2.0) * (9 * kMul + 7 * kReduce) + 4 * (kMul + kReduce);
  // An inversion: 447 squarings and 60 products, all reduced.
  const double inversion = 447 * (kSquare + kReduce) + 60 * (kMul + kReduce);
  // Around the squarings: the monic form (one inversion, 47 products), the
  // degree-512 form of P (513 products), the root (an inversion and a
  // product), the gcd's own.
  const double narrow =
      2 * inversion + (ZOR_CPOLY_TERMS - 1 + RF_COEFFS + 1) * (kMul + kReduce) + gcd_narrow;
  return {RF_SQUARINGS * squaring + gcd_wide, narrow};
}

// One root finding of a 48-term central-polynomial shape, on the kernel that
// |mask| leaves, on st.range(0) threads (2: the pipelined squarings).
// "bound_ms" is the time every word product of the root finding takes at
// the rates this run measured (BM_clmul_rate_*): the squarings and the gcd
// sweep at the kernel's width, the rest at 128 bits; "of_bound" is that
// bound over the time taken.
void root_finding(benchmark::State& st, unsigned mask, unsigned needs, int width) {
  if ((cpu_features() & needs) != needs) {
    st.SkipWithError("the CPU lacks the features of this kernel");
    return;
  }
  cpu_set_mask(mask);
  const rf_kernel kernel = rf_kernels().square_id;
  rootfind_set_threads(static_cast<unsigned>(st.range(0)));
  std::mt19937_64 g(7);
  std::vector<fe> c(ZOR_CPOLY_TERMS);
  for (auto& e : c) e = random_fe(g);
  gf2ext448 root;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : st) {
    const int ok = find_unique_root_sparse_poly(root, reinterpret_cast<const gf2ext448*>(c.data()),
                                                kCentralDegrees, ZOR_CPOLY_TERMS);
    benchmark::DoNotOptimize(ok);
    c[0][0] ^= 1;  // a fresh polynomial each time, as signing sees them
  }
  const double each =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(st.iterations());
  rootfind_set_threads(1);
  cpu_set_mask(0);
  const double rate = clmul_rate(width), rate128 = clmul_rate(1);
  if (rate > 0 && rate128 > 0) {
    const root_products n = root_finding_products(kernel, static_cast<unsigned>(st.range(0)));
    const double bound = n.wide / rate + n.narrow / rate128;
    st.counters["bound_ms"] = bound * 1e3;
    st.counters["of_bound"] = bound / each;
  }
}
BENCHMARK_CAPTURE(root_finding, portable, ~0u, 0u, 0)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(root_finding, baseline, CPU_MASK_PCLMUL_BASELINE, unsigned{CPU_PCLMUL_AVX2}, 1)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(root_finding, vpclmulqdq, unsigned{CPU_AVX512}, unsigned{CPU_VPCLMULQDQ}, 2)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(root_finding, vpclmulqdq512, 0u, unsigned{CPU_VPCLMULQDQ | CPU_AVX512}, 4)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond);

struct KeyPair {
  std::vector<unsigned char> pk = std::vector<unsigned char>(ZOR_PUBLICKEY_BYTES);
  std::vector<unsigned char> sk = std::vector<unsigned char>(ZOR_SECRETKEY_BYTES);
};

const KeyPair& key_pair() {
  static const KeyPair kp = [] {
    KeyPair k;
    unsigned char seed[48] = {1};
    prng_seed(seed, sizeof seed);
    crypto_sign_keypair(k.pk.data(), k.sk.data());
    return k;
  }();
  return kp;
}

void BM_crypto_sign_keypair(benchmark::State& st) {
  KeyPair k;
  unsigned char seed[48] = {2};
  for (auto _ : st) {
    prng_seed(seed, sizeof seed);
    benchmark::DoNotOptimize(crypto_sign_keypair(k.pk.data(), k.sk.data()));
  }
}
BENCHMARK(BM_crypto_sign_keypair)->Unit(benchmark::kMillisecond);

// Each iteration signs the same 20 seeded messages on st.range(0) threads,
// with the two-thread root finding when st.range(1) is 1;
// the reported (manual) time is the mean per signature, "attempts" the mean
// number of salts and "root_findings" the mean number of root findings
// started (with threads, that includes attempts drawn ahead and cancelled).
void BM_crypto_sign(benchmark::State& st) {
  constexpr int kMessages = 20;
  const KeyPair& k = key_pair();
  zor_set_threads(static_cast<unsigned>(st.range(0)));
  rootfind_set_pipelining(st.range(1) ? RF_PIPE_ALWAYS : RF_PIPE_OFF);
  std::vector<unsigned char> sm(64 + ZOR_SIGNATURE_BYTES);
  unsigned long long smlen = 0;
  double attempts = 0, roots = 0;
  prng_dump_set(1);
  for (auto _ : st) {
    const auto start = std::chrono::steady_clock::now();
    unsigned char seed[48] = {3};
    prng_seed(seed, sizeof seed);
    unsigned char* rec = nullptr;
    const int before = prng_dump(&rec);
    const unsigned long calls = rf_frobenius_count();
    for (int i = 0; i < kMessages; i++) {
      unsigned char m[64] = {static_cast<unsigned char>(i)};
      if (crypto_sign(sm.data(), &smlen, m, sizeof m, k.sk.data()) != 0) st.SkipWithError("sign");
    }
    attempts = (prng_dump(&rec) - before - 8.0 * kMessages) / 16.0 / kMessages;
    roots = static_cast<double>(rf_frobenius_count() - calls) / kMessages;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    st.SetIterationTime(seconds / kMessages);
  }
  prng_dump_set(0);
  zor_set_threads(0);
  rootfind_set_pipelining(RF_PIPE_AUTO);
  st.counters["attempts"] = attempts;
  st.counters["root_findings"] = roots;
}
BENCHMARK(BM_crypto_sign)
    ->ArgNames({"threads", "pipelined"})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Args({4, 0})
    ->Args({4, 1})
    ->Args({8, 0})
    ->Args({8, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();

// What a threaded signature pays for its workers: starting and joining
// st.range(0) - 1 threads that do nothing.
void BM_worker_start_join(benchmark::State& st) {
  const int helpers = static_cast<int>(st.range(0)) - 1;
  for (auto _ : st) {
    std::vector<std::thread> t;
    for (int i = 0; i < helpers; i++) t.emplace_back([] {});
    for (auto& th : t) th.join();
  }
}
BENCHMARK(BM_worker_start_join)->ArgName("threads")->Arg(2)->Arg(8)->Unit(benchmark::kMicrosecond);

// The paths side by side: key pair, signature and verification with the
// features of each path only (portable: none; pclmul: the 128-bit
// PCLMULQDQ baseline; widest: everything the CPU has). Signing is the mean
// over st.range(0) seeded messages on one thread.
bool use_path(benchmark::State& st, unsigned mask, unsigned needs) {
  cpu_set_mask(0);
  if ((cpu_features() & needs) != needs) {
    st.SkipWithError("the CPU lacks the features of this path");
    return false;
  }
  cpu_set_mask(mask);
  return true;
}

void path_keypair(benchmark::State& st, unsigned mask, unsigned needs) {
  if (!use_path(st, mask, needs)) return;
  KeyPair k;
  unsigned char seed[48] = {2};
  for (auto _ : st) {
    prng_seed(seed, sizeof seed);
    benchmark::DoNotOptimize(crypto_sign_keypair(k.pk.data(), k.sk.data()));
  }
  cpu_set_mask(0);
}

void path_sign(benchmark::State& st, unsigned mask, unsigned needs) {
  const KeyPair& k = key_pair();
  if (!use_path(st, mask, needs)) return;
  const int messages = static_cast<int>(st.range(0));
  zor_set_threads(1);
  std::vector<unsigned char> sm(64 + ZOR_SIGNATURE_BYTES);
  unsigned long long smlen = 0;
  double roots = 0;
  for (auto _ : st) {
    const auto start = std::chrono::steady_clock::now();
    unsigned char seed[48] = {3};
    prng_seed(seed, sizeof seed);
    const unsigned long calls = rf_frobenius_count();
    for (int i = 0; i < messages; i++) {
      unsigned char m[64] = {static_cast<unsigned char>(i)};
      if (crypto_sign(sm.data(), &smlen, m, sizeof m, k.sk.data()) != 0) st.SkipWithError("sign");
    }
    roots = static_cast<double>(rf_frobenius_count() - calls) / messages;
    st.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / messages);
  }
  zor_set_threads(0);
  cpu_set_mask(0);
  st.counters["root_findings"] = roots;
}

void path_verify(benchmark::State& st, unsigned mask, unsigned needs) {
  const KeyPair& k = key_pair();
  unsigned char m[64] = {9};
  std::vector<unsigned char> sm(sizeof m + ZOR_SIGNATURE_BYTES), out(sm.size());
  unsigned long long smlen = 0, mlen = 0;
  crypto_sign(sm.data(), &smlen, m, sizeof m, k.sk.data());
  if (!use_path(st, mask, needs)) return;
  for (auto _ : st) {
    if (crypto_sign_open(out.data(), &mlen, sm.data(), smlen, k.pk.data()) != 0)
      st.SkipWithError("verify");
  }
  cpu_set_mask(0);
}

#define ZOR_PATH_BENCHMARKS(name, mask, needs)                                       \
  BENCHMARK_CAPTURE(path_keypair, name, mask, needs)->Unit(benchmark::kMillisecond); \
  BENCHMARK_CAPTURE(path_sign, name, mask, needs)                                    \
      ->ArgName("messages")                                                          \
      ->Arg(4)                                                                       \
      ->Unit(benchmark::kMillisecond)                                                \
      ->Iterations(1)                                                                \
      ->UseManualTime();                                                             \
  BENCHMARK_CAPTURE(path_verify, name, mask, needs)->Unit(benchmark::kMillisecond)
ZOR_PATH_BENCHMARKS(portable, ~0u, 0u);
ZOR_PATH_BENCHMARKS(pclmul, CPU_MASK_PCLMUL_BASELINE, unsigned{CPU_PCLMUL_AVX2});
ZOR_PATH_BENCHMARKS(widest, 0u, 0u);

void BM_crypto_sign_open(benchmark::State& st) {
  const KeyPair& k = key_pair();
  unsigned char m[64] = {9};
  std::vector<unsigned char> sm(sizeof m + ZOR_SIGNATURE_BYTES), out(sm.size());
  unsigned long long smlen = 0, mlen = 0;
  crypto_sign(sm.data(), &smlen, m, sizeof m, k.sk.data());
  for (auto _ : st) {
    if (crypto_sign_open(out.data(), &mlen, sm.data(), smlen, k.pk.data()) != 0)
      st.SkipWithError("verify");
  }
}
BENCHMARK(BM_crypto_sign_open)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
