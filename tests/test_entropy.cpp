// The program random source: seeding, the record of delivered bytes, user
// randomness and the library generator. Cases that need the module's
// initial state run their body in a freshly started copy of this program;
// the others only rely on what they set up themselves, so the whole file
// also passes in one process.
#include <gtest/gtest.h>
#include <malloc.h>
#include <openssl/rand.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_checks.h"
#include "entropy.h"
#include "report_log.h"
#include "rng.h"
#include "temp_dir.h"

using namespace zor;

namespace {

using Bytes = std::vector<uint8_t>;
using zor_test::TempDir;
constexpr size_t kRing = 524288;
constexpr size_t kStep = 524288;

Bytes pattern(size_t n, uint8_t start, uint8_t step) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(start + step * i);
  return b;
}

Bytes prng(size_t n) {
  Bytes out(n + 1, 0x3c);
  prng_bytes(out.data(), static_cast<unsigned>(n));
  EXPECT_EQ(out[n], 0x3c) << "prng_bytes wrote past " << n << " bytes";
  out.resize(n);
  return out;
}

Bytes user(size_t n) {
  Bytes out(n);
  userrand_bytes(out.data(), static_cast<unsigned>(n));
  return out;
}

// The CTR_DRBG state that randombytes_init gives for |seed| padded or cut
// to 48 bytes; the generator itself is left as it was.
drbg_state state_for(const Bytes& seed) {
  std::array<uint8_t, 48> block{};
  std::copy_n(seed.begin(), std::min<size_t>(seed.size(), 48), block.begin());
  const drbg_state saved = DRBG_ctx;
  randombytes_init(block.data(), nullptr, 256);
  const drbg_state s = DRBG_ctx;
  DRBG_ctx = saved;
  return s;
}

bool same(const drbg_state& a, const drbg_state& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The first n bytes randombytes gives right after instantiation with |seed|.
Bytes drbg_output(const Bytes& seed, size_t n) {
  const drbg_state saved = DRBG_ctx;
  DRBG_ctx = state_for(seed);
  Bytes out(n);
  randombytes(out.data(), n);
  DRBG_ctx = saved;
  return out;
}

// Ring position of the user-randomness record (its dump returns exactly
// that many bytes).
size_t ring_position() {
  static Bytes sink(kRing);
  return static_cast<size_t>(userrand_dump_generated(sink.data(), static_cast<int>(kRing)));
}

// Loads |content| as user randomness and returns what the loader reported;
// it prints nothing itself.
std::string load_user(const TempDir& dir, const Bytes& content, int* rc = nullptr) {
  const std::string path = dir.file("user.bin", content);
  testing::internal::CaptureStdout();
  std::string reported;
  {
    const zor_test::ReportLog log;
    const int r = userrand_source_file(path.c_str());
    if (rc) *rc = r;
    reported = log.str();
  }
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  return reported;
}

using zor_test::ChildChecks;

#define EXPECT_IN_FRESH_PROCESS(...) \
  EXPECT_EXIT(std::exit((__VA_ARGS__)() ? 0 : 1), ::testing::ExitedWithCode(0), "")

class Entropy : public ::testing::Test {
 protected:
  void SetUp() override {
    // A re-executed child starts with the module's initial state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    prng_select_source(PRNG_SOURCE_DRBG);
  }
  void TearDown() override { prng_select_source(PRNG_SOURCE_DRBG); }
};

// ---- Seeding ----

TEST_F(Entropy, SeedIsPaddedOrCutToFortyEightBytes) {
  for (size_t len : {48, 10, 1, 0, 60}) {
    SCOPED_TRACE("seed of " + std::to_string(len) + " bytes");
    const Bytes seed = pattern(len, 0x31, 0x07);
    prng_seed(seed.data(), static_cast<unsigned>(len));
    EXPECT_TRUE(same(DRBG_ctx, state_for(seed)));
    EXPECT_EQ(prng(100), drbg_output(seed, 100));
  }
  // Bytes beyond the 48th make no difference.
  Bytes a = pattern(64, 0x01, 0x01), b = a;
  b[48] ^= 0xff;
  b[63] ^= 0x01;
  prng_seed(a.data(), 64);
  const Bytes out_a = prng(64);
  prng_seed(b.data(), 64);
  EXPECT_EQ(prng(64), out_a);
}

TEST_F(Entropy, SeedFileUsesItsFirstThirtyTwoBytes) {
  TempDir dir;
  for (size_t len : {10, 0, 32, 40}) {
    SCOPED_TRACE("seed file of " + std::to_string(len) + " bytes");
    const Bytes content = pattern(len, 0xa0, 0x03);
    const std::string path = dir.file("seed" + std::to_string(len), content);
    ASSERT_EQ(prng_seed_file(path.c_str()), 0);
    const Bytes used(content.begin(), content.begin() + std::min<size_t>(len, 32));
    EXPECT_TRUE(same(DRBG_ctx, state_for(used)));
  }
}

TEST_F(Entropy, MissingSeedFileLeavesGeneratorAlone) {
  TempDir dir;
  const Bytes seed = pattern(48, 0x44, 0x01);
  prng_seed(seed.data(), 48);
  const drbg_state before = DRBG_ctx;
  EXPECT_EQ(prng_seed_file(dir.path("absent").c_str()), -1);
  EXPECT_TRUE(same(DRBG_ctx, before));
}

TEST_F(Entropy, SeedFromDevRandomReinstantiates) {
  ASSERT_EQ(prng_seed_file("/dev/random"), 0);
  const drbg_state first = DRBG_ctx;
  EXPECT_EQ(first.reseed_counter, 1);
  prng(10);
  ASSERT_EQ(prng_seed_file("/dev/random"), 0);
  EXPECT_EQ(DRBG_ctx.reseed_counter, 1);
  EXPECT_NE(0, std::memcmp(first.Key, DRBG_ctx.Key, 32));
}

// ---- Recording ----

// Capacity the recording buffer must have for |count| recorded bytes.
size_t capacity_for(size_t count) {
  return (count + kStep - 1) / kStep * kStep;
}

TEST_F(Entropy, RecordIsTheConcatenationOfDeliveredBytes) {
  const Bytes seed = pattern(48, 0x10, 0x10);
  prng_seed(seed.data(), 48);
  prng_dump_set(1);
  unsigned char* rec = nullptr;
  const size_t start = static_cast<size_t>(prng_dump(&rec));
  Bytes delivered;
  // The last request alone needs several growth steps.
  for (size_t n : std::initializer_list<size_t>{0, 1, 100, 0, 7000, kStep - 50, 3 * kStep + 5}) {
    SCOPED_TRACE("request of " + std::to_string(n) + " bytes");
    const Bytes out = prng(n);
    delivered.insert(delivered.end(), out.begin(), out.end());
    const size_t count = static_cast<size_t>(prng_dump(&rec));
    ASSERT_EQ(count, start + delivered.size());
    if (count == 0) continue;
    ASSERT_NE(rec, nullptr);
    const size_t cap = capacity_for(count), usable = malloc_usable_size(rec);
    EXPECT_GE(usable, cap);
    EXPECT_LT(usable, cap + 4096) << "buffer grew by more than one step";
  }
  EXPECT_EQ(0, std::memcmp(rec + start, delivered.data(), delivered.size()));

  prng_dump_set(0);
  prng(50);
  EXPECT_EQ(static_cast<size_t>(prng_dump(&rec)), start + delivered.size());
}

TEST_F(Entropy, RecordStartsEmptyAndSkipsEarlierBytes) {
  EXPECT_IN_FRESH_PROCESS([] {
    ChildChecks c;
    unsigned char dummy = 0;
    unsigned char* rec = &dummy;
    c.expect(prng_dump(&rec) == 0 && rec == nullptr, "nothing recorded at start");
    // Unseeded, the generator seeds itself on its first draw instead of
    // running the fixed sequence of the all-zero state.
    const drbg_state zero{};
    c.expect(same(DRBG_ctx, zero), "generator state starts at zero");
    const Bytes key(32, 0), one = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    Bytes e1(16);
    AES256_ECB(key.data(), one.data(), e1.data());
    const Bytes early = prng(16);
    c.expect(early != e1, "unseeded output is not the all-zero state's E(0, 1)");
    c.expect(DRBG_ctx.reseed_counter == 2, "one instantiation and one draw");
    c.expect(prng_dump(&rec) == 0 && rec == nullptr, "recording off records nothing");
    prng_dump_set(1);
    prng(0);
    c.expect(prng_dump(&rec) == 0 && rec == nullptr, "an empty request allocates nothing");
    const Bytes later = prng(5);
    c.expect(prng_dump(&rec) == 5 && rec != nullptr && std::memcmp(rec, later.data(), 5) == 0,
             "only bytes after switching on are recorded");
    c.expect(rec != nullptr && malloc_usable_size(rec) >= kStep, "first growth is one step");
    return c.ok;
  });
}

#if defined(__SANITIZE_ADDRESS__)
#define ZOR_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZOR_ASAN 1
#endif
#endif

// A record that cannot grow is a failure the caller sees: the draw still
// delivers the bytes of the seed, prng_dump returns -1 from then on, and
// nothing is printed (standard output goes to the matched text).
TEST_F(Entropy, FailedRecordGrowthIsReported) {
#ifdef ZOR_ASAN
  GTEST_SKIP() << "an address-space limit does not work under AddressSanitizer";
#endif
  EXPECT_EXIT(
      [] {
        Bytes out(8 << 20);
        Bytes again(8 << 20);
        prng_bytes(out.data(), static_cast<unsigned>(out.size()));  // warm up, not recorded
        const unsigned char seed[48] = {7};
        prng_seed(seed, sizeof seed);
        long pages = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
          if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
          std::fclose(f);
        }
        rlimit lim{};
        getrlimit(RLIMIT_AS, &lim);
        const rlimit saved = lim;
        lim.rlim_cur = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (1 << 20);
        setrlimit(RLIMIT_AS, &lim);
        std::fflush(stdout);  // gtest's own lines, before the swap
        dup2(STDERR_FILENO, STDOUT_FILENO);
        prng_dump_set(1);
        prng_bytes(out.data(), static_cast<unsigned>(out.size()));
        unsigned char* rec = nullptr;
        const int n = prng_dump(&rec);
        setrlimit(RLIMIT_AS, &saved);
        prng_dump_set(0);
        prng_seed(seed, sizeof seed);
        prng_bytes(again.data(), static_cast<unsigned>(again.size()));
        std::fprintf(stderr, "dump %d, bytes %s\n", n, out == again ? "same" : "differ");
        std::exit(0);
      }(),
      ::testing::ExitedWithCode(0), "^dump -1, bytes same\n$");
}

// ---- User randomness ----

TEST_F(Entropy, UserBytesCycleFromTheRingPosition) {
  TempDir dir;
  const Bytes abc = {'a', 'b', 'c'};
  const std::string path = dir.path("user.bin");
  EXPECT_EQ(load_user(dir, abc),
            "reading randomness 524288 bytes from: " + path + " .... 3 bytes read.\n");
  const size_t p = ring_position();
  const Bytes out = user(8);
  for (size_t k = 0; k < out.size(); ++k) EXPECT_EQ(out[k], abc[(p + k) % 3]) << k;
  EXPECT_EQ(ring_position(), (p + 8) % kRing);
}

TEST_F(Entropy, RingWrapsAndRestartsTheCycle) {
  TempDir dir;
  const Bytes src = pattern(5, 'p', 1);
  load_user(dir, src);
  const size_t p = ring_position();

  // Within one call the loaded bytes keep cycling across the wrap.
  const Bytes across = user(kRing - p + 3);
  for (size_t k = 0; k < across.size(); ++k) ASSERT_EQ(across[k], src[(p + k) % 5]) << "byte " << k;
  Bytes head(16);
  ASSERT_EQ(userrand_dump_generated(head.data(), 16), 3);
  EXPECT_EQ(Bytes(head.begin(), head.begin() + 3), Bytes(across.end() - 3, across.end()));

  // The next call picks up at the ring position, not the running count.
  const Bytes next = user(4);
  for (size_t k = 0; k < next.size(); ++k) EXPECT_EQ(next[k], src[(3 + k) % 5]) << k;

  // Longer than the ring: the last delivered bytes survive at its start.
  const Bytes big = user(kRing + 10);
  ASSERT_EQ(ring_position(), 17u);
  Bytes ring(17);
  ASSERT_EQ(userrand_dump_generated(ring.data(), 17), 17);
  EXPECT_EQ(ring, Bytes(big.end() - 17, big.end()));
}

// A new load leaves nothing of the bytes loaded before it behind.
TEST_F(Entropy, ReloadClearsTheEarlierBytes) {
  TempDir dir;
  load_user(dir, pattern(1000, 0x11, 1));
  load_user(dir, Bytes(10, 0x22));
  const unsigned char* loaded = userrand_buffer_for_test(0);
  EXPECT_TRUE(std::all_of(loaded + 10, loaded + kRing, [](unsigned char b) { return b == 0; }))
      << "bytes of the earlier load remain";
}

// At exit both user buffers are cleared. The check is an exit handler
// registered before anything is loaded, so it runs after the module's own
// (the re-executed child runs only this test).
void exit_check() {
  auto zero = [](const unsigned char* p) {
    return std::all_of(p, p + kRing, [](unsigned char b) { return b == 0; });
  };
  _exit(zero(userrand_buffer_for_test(0)) && zero(userrand_buffer_for_test(1)) ? 0 : 3);
}
TEST_F(Entropy, UserBuffersAreClearedAtExit) {
  EXPECT_EXIT(
      {
        std::atexit(exit_check);
        TempDir d;
        load_user(d, pattern(4096, 0x33, 1));
        user(5000);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Entropy, DumpGeneratedHonoursItsLimit) {
  TempDir dir;
  load_user(dir, pattern(7, 1, 1));
  user(1);
  if (ring_position() < 2) user(2);
  const size_t p = ring_position();
  Bytes out(8, 0xee);
  EXPECT_EQ(userrand_dump_generated(out.data(), 0), 0);
  EXPECT_EQ(userrand_dump_generated(out.data(), -5), 0);
  EXPECT_EQ(out, Bytes(8, 0xee));
  EXPECT_EQ(userrand_dump_generated(out.data(), 2), 2);
  EXPECT_EQ(out[2], 0xee);
  EXPECT_EQ(static_cast<size_t>(userrand_dump_generated(out.data(), 8)), std::min<size_t>(p, 8));
}

TEST_F(Entropy, FailedOrSkippedLoadKeepsPreviousBytes) {
  TempDir dir;
  const Bytes src = {9, 8};
  load_user(dir, src);
  for (const std::string& path : {dir.path("absent").string(), std::string("/dev/random")}) {
    SCOPED_TRACE(path);
    int rc;
    {
      const zor_test::ReportLog log;
      rc = userrand_source_file(path.c_str());
      EXPECT_EQ(log.str(), "");
    }
    EXPECT_EQ(rc, path == "/dev/random" ? 0 : -1);
    const size_t p = ring_position();
    const Bytes out = user(4);
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(out[k], src[(p + k) % 2]);
  }
}

TEST_F(Entropy, UserBytesWithNothingLoadedComeFromLibrary) {
  EXPECT_IN_FRESH_PROCESS([] {
    ChildChecks c;
    const Bytes a = user(64), b = user(64);
    c.expect(a != b && a != Bytes(64, 0), "library bytes delivered");
    Bytes ring(1000);
    c.expect(userrand_dump_generated(ring.data(), 1000) == 128, "ring holds both draws");
    c.expect(std::equal(a.begin(), a.end(), ring.begin()) &&
                 std::equal(b.begin(), b.end(), ring.begin() + 64),
             "ring content");
    return c.ok;
  });
}

// ---- Source selection ----

TEST_F(Entropy, LoadingUserBytesDoesNotSwitchTheSource) {
  TempDir dir;
  const Bytes seed = pattern(48, 0x70, 0x05);
  for (size_t n : {1, 2, 3}) {
    SCOPED_TRACE("loaded " + std::to_string(n) + " bytes");
    load_user(dir, Bytes(n, 0));
    prng_seed(seed.data(), 48);
    EXPECT_EQ(prng(32), drbg_output(seed, 32));
  }
}

TEST_F(Entropy, SelectedUserSourceOfZerosDeliversZeros) {
  TempDir dir;
  load_user(dir, Bytes(64, 0));
  const Bytes seed = pattern(48, 0x01, 0x02);
  prng_seed(seed.data(), 48);
  const drbg_state before = DRBG_ctx;
  prng_select_source(PRNG_SOURCE_USER);
  prng_dump_set(1);
  unsigned char* rec = nullptr;
  const int start = prng_dump(&rec);
  EXPECT_EQ(prng(1000), Bytes(1000, 0));
  EXPECT_TRUE(same(DRBG_ctx, before)) << "the CTR_DRBG must not be drawn from";
  ASSERT_EQ(prng_dump(&rec), start + 1000);
  EXPECT_TRUE(std::all_of(rec + start, rec + start + 1000, [](uint8_t v) { return v == 0; }));
  // Switching back resumes the CTR_DRBG where it was.
  prng_select_source(PRNG_SOURCE_DRBG);
  EXPECT_EQ(prng(16), drbg_output(seed, 16));
  prng_dump_set(0);
}

TEST_F(Entropy, LibrarySourceLeavesTheDrbgAlone) {
  TempDir dir;
  const Bytes seed = pattern(48, 0x22, 0x09);
  prng_seed(seed.data(), 48);
  const drbg_state before = DRBG_ctx;
  prng_select_source(PRNG_SOURCE_LIBRARY);
  const Bytes a = prng(64), b = prng(64);
  EXPECT_NE(a, b);
  EXPECT_NE(a, Bytes(64, 0));
  prng_seed(pattern(48, 0, 0).data(), 48);
  EXPECT_EQ(prng_seed_file(dir.file("s", pattern(10, 1, 1)).c_str()), 0);
  EXPECT_EQ(prng_seed_file(dir.path("absent").c_str()), -1);
  EXPECT_TRUE(same(DRBG_ctx, before)) << "library seeding must not touch the CTR_DRBG";
  // The CTR_DRBG (and its cipher) still work after the library source ran.
  prng_select_source(PRNG_SOURCE_DRBG);
  EXPECT_EQ(prng(40), drbg_output(seed, 40));
}

// A library generator that cannot deliver: its test generator has no
// strength, so every request fails while it still reports itself seeded.
void break_library_generator() {
  if (RAND_set_DRBG_type(nullptr, "TEST-RAND", nullptr, nullptr, nullptr) != 1) std::exit(3);
}

TEST_F(Entropy, LibraryFailureAbortsInsteadOfHandingOutBytes) {
  EXPECT_EXIT(
      {
        break_library_generator();
        prng_select_source(PRNG_SOURCE_LIBRARY);
        unsigned char out[16];
        prng_bytes(out, sizeof out);
      },
      ::testing::KilledBySignal(SIGABRT), "error");
  EXPECT_EXIT(
      {
        break_library_generator();
        unsigned char out[16];
        userrand_bytes(out, sizeof out);
      },
      ::testing::KilledBySignal(SIGABRT), "error");
  EXPECT_IN_FRESH_PROCESS([] {
    break_library_generator();
    ChildChecks c;
    if (RAND_status() == 0) {
      std::fprintf(stderr, "library generator reports itself unseeded; nothing to check\n");
      return true;
    }
    const drbg_state before = DRBG_ctx;
    c.expect(prng_seed_file("/dev/random") == -1, "seeding reports the failure");
    c.expect(same(DRBG_ctx, before), "generator untouched");
    return c.ok;
  });
}

}  // namespace
