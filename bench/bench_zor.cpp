// Trapdoor timings: key generation end to end (seeded), its parts, the
// public key derivation at 1, 2, 4 and 8 threads, the output map kernels,
// the key record's hex text, one secret-map evaluation and one inversion.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "cpu.h"
#include "entropy.h"
#include "params.h"
#include "trapdoor/internal.h"
#include "utils.h"
#include "zor.h"

using namespace zor;

namespace {

using Bytes = std::vector<uint8_t>;

// Fills the 48 seed bytes from the tag alone, so equal tags give equal random streams. For tag 7,
// byte 0 is 7 * 97 + 5 = 684, stored as 172, and each later byte adds 13 modulo 256.
void seed(unsigned tag) {
  uint8_t s[48];
  for (unsigned i = 0; i < 48; i++) s[i] = static_cast<uint8_t>(tag * 97 + i * 13 + 5);
  prng_select_source(PRNG_SOURCE_DRBG);
  prng_seed(s, 48);
}

// The buffers get their sizes in the member initialisers, which run before the constructor body
// writes the key into them.
struct KeyPair {
  Bytes fk = Bytes(ZOR_SK_BODY_BYTES), sk = Bytes(ZOR_SECRETKEY_BYTES);
  KeyPair() {
    seed(7);
    zor_genkey_debug(fk.data(), sk.data());
  }
};

// The pair is made on the first call and then shared by every benchmark that needs a ready key.
// That first call also reseeds the generator.
const KeyPair& keys() {
  static const KeyPair k;
  return k;
}

void BM_ZorGenkey(benchmark::State& state) {
  Bytes pk(ZOR_PUBLICKEY_BYTES), sk(ZOR_SECRETKEY_BYTES);
  for (auto _ : state) {
    // Reseeding inside the loop makes each iteration repeat the same key generation, so timings
    // are comparable; the cost of seeding is part of the measured time.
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

// The derivation at a fixed thread count (wall time: the workers count).
void BM_ZorDerivePubkeyThreads(benchmark::State& state) {
  Bytes pk(ZOR_PUBLICKEY_BYTES);
  const auto threads = static_cast<unsigned>(state.range(0));
  for (auto _ : state)
    benchmark::DoNotOptimize(zor_derive_pubkey_threads(pk.data(), keys().fk.data(), threads));
}
BENCHMARK(BM_ZorDerivePubkeyThreads)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// One output map kernel over the 113,050 cross values' worth of input, in
// the derivation's chunks of 128.
void outmap_bench(benchmark::State& state, zor_outmap_fn kernel) {
  auto g = std::make_unique<zor_outmap>();
  uint8_t* raw = reinterpret_cast<uint8_t*>(g.get());
  // i * 37 alone repeats every 256 bytes; adding i >> 7 shifts the pattern, so byte 0 holds 0 but
  // byte 256 holds 2.
  for (size_t i = 0; i < sizeof *g; i++) raw[i] = static_cast<uint8_t>(i * 37 + (i >> 7));
  // Clears the bytes of each row beyond the output width, which the pattern fill has just set.
  // This has to come before the tables are built from the map.
  for (auto& row : g->rows)
    for (unsigned b = ZOR_PUB_M_BYTES; b < 64; b++) row[b] = 0;
  zor_outmap_tables(*g);
  std::vector<gf448_v> y(128);
  for (size_t i = 0; i < y.size(); i++) {
    uint8_t b[ZOR_EXT_BYTES];
    for (unsigned k = 0; k < ZOR_EXT_BYTES; k++) b[k] = static_cast<uint8_t>(i * 11 + k * 5);
    y[i] = gf448_load(b);
  }
  Bytes out(ZOR_PUB_M_BYTES * y.size());
  for (auto _ : state) {
    // The integer division gives 883 calls, or 113,024 values per iteration. Each call reuses the
    // same 128 inputs and overwrites the same output.
    for (unsigned c = 0; c < 113050 / 128; c++) kernel(out.data(), *g, y.data(), 128);
    benchmark::DoNotOptimize(out.data());
  }
}
void BM_OutmapMasked(benchmark::State& state) {
  outmap_bench(state, zor_outmap_masked);
}
BENCHMARK(BM_OutmapMasked)->Unit(benchmark::kMillisecond);
void BM_OutmapNibble(benchmark::State& state) {
  outmap_bench(state, zor_outmap_nibble);
}
BENCHMARK(BM_OutmapNibble)->Unit(benchmark::kMillisecond);
void BM_OutmapGfni(benchmark::State& state) {
  // Executing GFNI instructions on a CPU without them raises an illegal instruction fault, so the
  // check precedes the kernel call.
  if (!(cpu_features() & CPU_GFNI)) {
    state.SkipWithError("GFNI not available");
    return;
  }
  outmap_bench(state, zor_outmap_gfni);
}
BENCHMARK(BM_OutmapGfni)->Unit(benchmark::kMillisecond);

// The public key record as hex text, formatting only (to /dev/null).
void BM_ByteFdumpPublicKey(benchmark::State& state) {
  Bytes pk(ZOR_PUBLICKEY_BYTES);
  for (size_t i = 0; i < pk.size(); i++) pk[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  FILE* fp = std::fopen("/dev/null", "w");
  if (fp == nullptr) {
    state.SkipWithError("/dev/null not writable");
    return;
  }
  // One stream serves all iterations, which keeps opening and closing it outside the timed loop.
  for (auto _ : state)
    benchmark::DoNotOptimize(byte_fdump(fp, "pk", pk.data(), static_cast<unsigned>(pk.size())));
  std::fclose(fp);
}
BENCHMARK(BM_ByteFdumpPublicKey)->Unit(benchmark::kMillisecond);

void BM_ZorPubmapSeckey(benchmark::State& state) {
  uint8_t x[ZOR_PUB_N_BYTES] = {0x5a, 0x13, 0x77}, out[ZOR_EXT_BYTES];
  for (auto _ : state) {
    zor_pubmap_seckey(out, keys().fk.data(), x);
    benchmark::DoNotOptimize(out);
    // Feeding an output byte into the next input makes each evaluation wait for the one before it,
    // so the loop measures latency rather than overlapped work.
    x[1] ^= out[0];
  }
}
BENCHMARK(BM_ZorPubmapSeckey)->Unit(benchmark::kMicrosecond);

void BM_InvHFEv(benchmark::State& state) {
  uint8_t x[ZOR_PUB_N_BYTES], t[ZOR_PUB_M_BYTES] = {1, 2, 3}, m[4] = {9, 8, 7, 6},
                              v[4] = {0x31, 0x41, 0x59, 0x26};
  for (auto _ : state) {
    benchmark::DoNotOptimize(InvHFEv_(x, keys().sk.data(), t, m, v));
    // Moves to another target each time, wrapping from 255 to 0, so the average covers up to 256
    // targets instead of one.
    t[0]++;
  }
}
BENCHMARK(BM_InvHFEv)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, so it must stand outside the unnamed namespace; the BENCHMARK lines have
// registered their functions before main starts.
BENCHMARK_MAIN();
