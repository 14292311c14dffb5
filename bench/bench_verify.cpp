// Verification speed: the public map, crypto_sign_open, loading the key
// file, and zor-verify as a process from start to exit.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/sha.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "attest.h"
#include "bytes.h"
#include "digest.h"
#include "params.h"
#include "sign.h"
#include "utils.h"

using namespace zor;

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

// Setup holds a full-size random key that accepts one signature of a
// 1000-byte message, and the three files zor-verify reads.
struct Setup {
  Bytes pk, msg, sig;
  fs::path dir, pk_file, sig_file, msg_file;

  Setup() {
    std::mt19937_64 rng(99);
    pk.resize(ZOR_PUBLICKEY_BYTES);
    for (auto& b : pk) b = static_cast<unsigned char>(rng() >> 56);
    pk.back() = 16;
    msg.resize(1000);
    for (auto& b : msg) b = static_cast<unsigned char>(rng());
    sig = forge(rng);
    // The key really accepts it; benchmarking a rejected signature would
    // measure the same work, but the end-to-end run should end in success.
    if (!verifies()) std::abort();

    std::string tmpl = (fs::temp_directory_path() / "zor-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir = tmpl;
    pk_file = dir / "pk.txt";
    sig_file = dir / "sig.txt";
    msg_file = dir / "msg.bin";
    write_record(pk_file, ZOR_NAME " public key", pk);
    write_record(sig_file, ZOR_NAME " signature", sig);
    FILE* fp = fopen(msg_file.c_str(), "wb");
    fwrite(msg.data(), 1, msg.size(), fp);
    fclose(fp);
  }
  ~Setup() { fs::remove_all(dir); }

  bool verifies() const {
    Bytes sm = msg;
    sm.insert(sm.end(), sig.begin(), sig.end());
    Bytes m(sm.size());
    unsigned long long mlen = 0;
    return crypto_sign_open(m.data(), &mlen, sm.data(), sm.size(), pk.data()) == 0;
  }

  static void write_record(const fs::path& p, const char* label, const Bytes& v) {
    FILE* fp = fopen(p.c_str(), "w");
    byte_fdump(fp, label, v.data(), static_cast<unsigned>(v.size()));
    fclose(fp);
  }

  // forge picks a random signature and repairs stage 1 through the cross
  // term x_416 * x_417, which is 0 at the stage-2 input (stage-2 tail bit 0
  // clear) and 1 at the stage-1 input (stage-1 tail bits 0 and 1 set).
  Bytes forge(std::mt19937_64& rng) {
    Bytes s(ZOR_SIGNATURE_BYTES);
    for (auto& b : s) b = static_cast<unsigned char>(rng());
    uint64_t tails[2];
    split_tails(tails, &s[ZOR_PUB_M_BYTES]);
    tails[1] &= ~uint64_t{1} & ((uint64_t{1} << 60) - 1);
    tails[0] |= 3;
    pack_tails(&s[ZOR_PUB_M_BYTES], tails);

    unsigned char digest[ZOR_HASH_BYTES], block[80], d[104];
    SHA512(msg.data(), msg.size(), digest);
    memcpy(block, digest, 64);
    memcpy(block + 64, &s[67], 16);
    sha2_chain_msg(d, 104, block, 80);  // D1 || D2 of the salted digest

    unsigned char x[ZOR_PUB_N_BYTES], y[ZOR_PUB_M_BYTES];
    memcpy(x, s.data(), 52);
    store_le64(x + 52, tails[1]);
    zor_pubmap_eval(y, pk.data(), x);
    for (int k = 0; k < 52; ++k) x[k] = y[k] ^ d[52 + k];
    store_le64(x + 52, tails[0]);
    zor_pubmap_eval(y, pk.data(), x);
    unsigned char* entry = &pk[ZOR_PUB_M_BYTES * (ZOR_PUB_N + 417 * 416 / 2 + 416)];
    for (int k = 0; k < 52; ++k) entry[k] ^= y[k] ^ d[k];
    return s;
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_zor_pubmap_eval(benchmark::State& state) {
  const Setup& s = setup();
  std::mt19937_64 rng(5);
  unsigned char x[ZOR_PUB_N_BYTES], y[ZOR_PUB_M_BYTES];
  for (auto& b : x) b = static_cast<unsigned char>(rng());
  for (auto _ : state) {
    zor_pubmap_eval(y, s.pk.data(), x);
    benchmark::DoNotOptimize(y);
    x[rng() % 52] ^= 1;  // vary the input a little
  }
}
BENCHMARK(BM_zor_pubmap_eval)->Unit(benchmark::kMicrosecond);

void BM_crypto_sign_open(benchmark::State& state) {
  const Setup& s = setup();
  Bytes sm = s.msg;
  sm.insert(sm.end(), s.sig.begin(), s.sig.end());
  Bytes m(sm.size());
  unsigned long long mlen = 0;
  for (auto _ : state) {
    const int r = crypto_sign_open(m.data(), &mlen, sm.data(), sm.size(), s.pk.data());
    if (r != 0) state.SkipWithError("signature rejected");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_crypto_sign_open)->Unit(benchmark::kMicrosecond);

// Loading the 11,806,810 hex digits of the public key file.
void BM_byte_fget_public_key(benchmark::State& state) {
  const Setup& s = setup();
  Bytes pk(ZOR_PUBLICKEY_BYTES);
  for (auto _ : state) {
    FILE* fp = fopen(s.pk_file.c_str(), "r");
    const int got = byte_fget(fp, pk.data(), ZOR_PUBLICKEY_BYTES);
    fclose(fp);
    if (got != ZOR_PUBLICKEY_BYTES) state.SkipWithError("short key");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 2 * ZOR_PUBLICKEY_BYTES);
}
BENCHMARK(BM_byte_fget_public_key)->Unit(benchmark::kMillisecond);

// zor-verify end to end: start, load key, message and signature, verify,
// print, exit. Standard output goes to /dev/null.
void BM_zor_verify_process(benchmark::State& state) {
  const Setup& s = setup();
  const std::string exe = ZOR_TOOLS_DIR "/zor-verify";
  std::vector<std::string> args = {exe, s.pk_file, s.sig_file, s.msg_file};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("cannot start zor-verify");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("zor-verify did not succeed");
      break;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
}
BENCHMARK(BM_zor_verify_process)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
