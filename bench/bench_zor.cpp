// Trapdoor timings: key generation end to end (seeded), its parts, one
// secret-map evaluation and one inversion.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "entropy.h"
#include "params.h"
#include "zor.h"
#include "zor_internal.h"

using namespace zor;

namespace {

using Bytes = std::vector<uint8_t>;

void seed(unsigned tag) {
  uint8_t s[48];
  for (unsigned i = 0; i < 48; i++) s[i] = static_cast<uint8_t>(tag * 97 + i * 13 + 5);
  prng_select_source(PRNG_SOURCE_DRBG);
  prng_seed(s, 48);
}

struct KeyPair {
  Bytes fk = Bytes(ZOR_SK_BODY_BYTES), sk = Bytes(ZOR_SECRETKEY_BYTES);
  KeyPair() {
    seed(7);
    zor_genkey_debug(fk.data(), sk.data());
  }
};

const KeyPair& keys() {
  static const KeyPair k;
  return k;
}

void BM_ZorGenkey(benchmark::State& state) {
  Bytes pk(ZOR_PUBLICKEY_BYTES), sk(ZOR_SECRETKEY_BYTES);
  for (auto _ : state) {
    seed(7);
    benchmark::DoNotOptimize(zor_genkey(pk.data(), sk.data()));
  }
}
BENCHMARK(BM_ZorGenkey)->Unit(benchmark::kMillisecond);

void BM_ZorGenkeyDebug(benchmark::State& state) {
  Bytes fk(ZOR_SK_BODY_BYTES), sk(ZOR_SECRETKEY_BYTES);
  for (auto _ : state) {
    seed(7);
    benchmark::DoNotOptimize(zor_genkey_debug(fk.data(), sk.data()));
  }
}
BENCHMARK(BM_ZorGenkeyDebug)->Unit(benchmark::kMillisecond);

void BM_ZorDerivePubkey(benchmark::State& state) {
  Bytes pk(ZOR_PUBLICKEY_BYTES);
  for (auto _ : state) benchmark::DoNotOptimize(zor_derive_pubkey(pk.data(), keys().fk.data()));
}
BENCHMARK(BM_ZorDerivePubkey)->Unit(benchmark::kMillisecond);

void BM_ZorPubmapSeckey(benchmark::State& state) {
  uint8_t x[ZOR_PUB_N_BYTES] = {0x5a, 0x13, 0x77}, out[ZOR_EXT_BYTES];
  for (auto _ : state) {
    zor_pubmap_seckey(out, keys().fk.data(), x);
    benchmark::DoNotOptimize(out);
    x[1] ^= out[0];
  }
}
BENCHMARK(BM_ZorPubmapSeckey)->Unit(benchmark::kMicrosecond);

void BM_InvHFEv(benchmark::State& state) {
  uint8_t x[ZOR_PUB_N_BYTES], t[ZOR_PUB_M_BYTES] = {1, 2, 3}, m[4] = {9, 8, 7, 6},
                              v[4] = {0x31, 0x41, 0x59, 0x26};
  for (auto _ : state) {
    benchmark::DoNotOptimize(InvHFEv_(x, keys().sk.data(), t, m, v));
    t[0]++;
  }
}
BENCHMARK(BM_InvHFEv)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
