// What the signer's self-check costs: the check alone (two Gauss-Jordan
// inversions and two passes through the secret map) beside one whole
// signature with the check included.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "attest.h"
#include "entropy.h"
#include "params.h"
#include "sign.h"

using namespace zor;

namespace {

using Bytes = std::vector<unsigned char>;

struct Setup {
  Bytes pk = Bytes(ZOR_PUBLICKEY_BYTES), sk = Bytes(ZOR_SECRETKEY_BYTES);
  Bytes digest = Bytes(ZOR_HASH_BYTES, 0x5a), sig = Bytes(ZOR_SIGNATURE_BYTES);
  Setup() {
    unsigned char seed[48] = {9};
    prng_seed(seed, sizeof seed);
    if (crypto_sign_keypair(pk.data(), sk.data()) != 0) std::abort();
    if (zor_sign_salt(sig.data(), sk.data(), digest.data()) != 1) std::abort();
  }
};

const Setup& setup() {
  static const Setup s;
  return s;
}

void BM_SignCheck(benchmark::State& state) {
  const Setup& s = setup();
  Bytes sig = s.sig;
  for (auto _ : state) {
    if (zor_sign_check(sig.data(), s.sk.data(), s.digest.data()) != 1) std::abort();
    benchmark::DoNotOptimize(sig.data());
  }
}
BENCHMARK(BM_SignCheck)->Unit(benchmark::kMillisecond);

// A signature from a fixed seed each time, so that every iteration makes
// the same number of attempts.
void BM_SignSaltChecked(benchmark::State& state) {
  const Setup& s = setup();
  Bytes sig(ZOR_SIGNATURE_BYTES);
  for (auto _ : state) {
    unsigned char seed[48] = {static_cast<unsigned char>(state.range(0))};
    prng_seed(seed, sizeof seed);
    if (zor_sign_salt(sig.data(), s.sk.data(), s.digest.data()) != 1) std::abort();
    benchmark::DoNotOptimize(sig.data());
  }
}
BENCHMARK(BM_SignSaltChecked)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
