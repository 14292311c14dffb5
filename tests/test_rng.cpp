// The CTR_DRBG and the seed expander, checked against a plain reference built
// from single-block AES-256-ECB and against the crypto library's own
// CTR-DRBG.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <sys/mman.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "rng.h"

using namespace zor;

namespace {

using Bytes = std::vector<uint8_t>;
using Block = std::array<uint8_t, 16>;

// Byte i is start + step * i reduced mod 256, so pattern(16, 0x00, 0x11) gives 00 11 22 ... ff and
// a step of 0 gives a constant fill.
Bytes pattern(size_t n, uint8_t start, uint8_t step) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(start + step * i);
  return b;
}

// ---- Reference: the generator written out block by block. ----

Block ref_ecb(const uint8_t* key, const uint8_t* in) {
  Block out{};
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  int len = 0;
  EXPECT_NE(c, nullptr);
  EXPECT_EQ(EVP_EncryptInit_ex(c, EVP_aes_256_ecb(), nullptr, key, nullptr), 1);
  // One full block goes in and comes straight out. The padding that EVP applies by default would
  // be emitted only by a final call, which is left out here on purpose, so len must be exactly 16.
  EXPECT_EQ(EVP_EncryptUpdate(c, out.data(), &len, in, 16), 1);
  EXPECT_EQ(len, 16);
  EVP_CIPHER_CTX_free(c);
  return out;
}

// Adds one to a 16-byte big-endian counter. The loop stops at the first byte that does not wrap:
// ... 0e ff becomes ... 0f 00, and sixteen ff bytes become all zero.
void ref_increment(uint8_t* v) {
  for (int i = 15; i >= 0; --i)
    if (++v[i] != 0) return;
}

// Byte-oriented model of the generator state: key, counter block and request count. Fill it
// through instantiate() or from_global() before calling generate(), then compare it with the
// global state through expect_state().
struct RefDrbg {
  std::array<uint8_t, 32> key{};
  Block v{};
  int reseed_counter = 0;

  // Three counter blocks give 48 bytes, which become the new 32-byte key and the new 16-byte V. A
  // null |provided| mixes nothing in.
  void update(const uint8_t* provided) {
    uint8_t temp[48];
    for (int j = 0; j < 3; ++j) {
      ref_increment(v.data());
      Block b = ref_ecb(key.data(), v.data());
      std::memcpy(temp + 16 * j, b.data(), 16);
    }
    if (provided != nullptr)
      for (int i = 0; i < 48; ++i) temp[i] ^= provided[i];
    // The key may be replaced only after the loop, because all three blocks have to be encrypted
    // under the old one.
    std::memcpy(key.data(), temp, 32);
    std::memcpy(v.data(), temp + 32, 16);
  }
  // |entropy| must hold 48 bytes, and so must |pers| unless it is null; null acts like a string of
  // zeros. The XOR of the two is run through one update from an all-zero key and V.
  void instantiate(const uint8_t* entropy, const uint8_t* pers) {
    uint8_t seed[48];
    for (int i = 0; i < 48; ++i) seed[i] = entropy[i] ^ (pers ? pers[i] : 0);
    key.fill(0);
    v.fill(0);
    update(seed);
    reseed_counter = 1;
  }
  // The counter steps before each encryption, so the first output block is E(key, V + 1). The last
  // block is cut to what is still needed and its rest dropped: n = 17 takes 16 bytes of one block
  // and 1 of the next. With n = 0 the loop is skipped, but the update and the count still happen.
  Bytes generate(size_t n) {
    Bytes out;
    while (out.size() < n) {
      ref_increment(v.data());
      Block b = ref_ecb(key.data(), v.data());
      out.insert(out.end(), b.begin(), b.begin() + std::min<size_t>(16, n - out.size()));
    }
    update(nullptr);
    reseed_counter++;
    return out;
  }
  // Copies the generator's current state. Take the copy before the call under test, since that
  // call moves the global state on.
  static RefDrbg from_global() {
    RefDrbg r;
    std::memcpy(r.key.data(), DRBG_ctx.Key, 32);
    std::memcpy(r.v.data(), DRBG_ctx.V, 16);
    r.reseed_counter = DRBG_ctx.reseed_counter;
    return r;
  }
};

void expect_state(const RefDrbg& r) {
  EXPECT_EQ(0, std::memcmp(DRBG_ctx.Key, r.key.data(), 32));
  EXPECT_EQ(0, std::memcmp(DRBG_ctx.V, r.v.data(), 16));
  EXPECT_EQ(DRBG_ctx.reseed_counter, r.reseed_counter);
}

// The extra byte also keeps the pointer valid for n = 0. The guard is checked before resize()
// drops it.
Bytes draw(size_t n) {
  Bytes out(n + 1, 0xa5);  // one guard byte must stay untouched
  EXPECT_EQ(randombytes(out.data(), n), 0);
  EXPECT_EQ(out[n], 0xa5) << "randombytes wrote past " << n << " bytes";
  out.resize(n);
  return out;
}

// ---- The crypto library's CTR-DRBG fed by a fixed-entropy parent. ----

class LibraryCtrDrbg {
 public:
  // Builds a two-level chain: the parent returns the fixed 48 bytes as its entropy, and the DRBG
  // below it seeds itself from the parent. Any failure leaves ok_ false, so callers must check
  // ok() before generate().
  LibraryCtrDrbg(const uint8_t* entropy, const uint8_t* pers) {
    EVP_RAND* test_rand = EVP_RAND_fetch(nullptr, "TEST-RAND", nullptr);
    EVP_RAND* ctr_rand = EVP_RAND_fetch(nullptr, "CTR-DRBG", nullptr);
    if (test_rand == nullptr || ctr_rand == nullptr) {
      EVP_RAND_free(test_rand);
      EVP_RAND_free(ctr_rand);
      return;
    }
    parent_ = EVP_RAND_CTX_new(test_rand, nullptr);
    unsigned strength = 256;
    OSSL_PARAM pp[] = {OSSL_PARAM_construct_uint(OSSL_RAND_PARAM_STRENGTH, &strength),
                       OSSL_PARAM_construct_octet_string(OSSL_RAND_PARAM_TEST_ENTROPY,
                                                         const_cast<uint8_t*>(entropy), 48),
                       OSSL_PARAM_construct_end()};
    // The parent has to be instantiated first, because instantiating the child draws entropy from
    // it.
    bool ok = parent_ != nullptr && EVP_RAND_CTX_set_params(parent_, pp) == 1 &&
              EVP_RAND_instantiate(parent_, 256, 0, nullptr, 0, nullptr) == 1;
    if (ok) drbg_ = EVP_RAND_CTX_new(ctr_rand, parent_);
    char cipher[] = "AES-256-CTR";
    // Without the derivation function the 48 entropy bytes are XORed directly with the
    // personalization, which is the construction RefDrbg::instantiate() models. With it, the seeds
    // would differ.
    int use_df = 0;
    OSSL_PARAM dp[] = {OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_CIPHER, cipher, 0),
                       OSSL_PARAM_construct_int(OSSL_DRBG_PARAM_USE_DF, &use_df),
                       OSSL_PARAM_construct_end()};
    // A null string would make the library substitute its own default
    // personalization; an empty one means none.
    static const unsigned char none[1] = {0};
    ok_ = ok && drbg_ != nullptr && EVP_RAND_CTX_set_params(drbg_, dp) == 1 &&
          EVP_RAND_instantiate(drbg_, 256, 0, pers ? pers : none, pers ? 48 : 0, nullptr) == 1;
    // The contexts hold their own references to the algorithms, so the fetched handles can be
    // released here on success and failure alike.
    EVP_RAND_free(test_rand);
    EVP_RAND_free(ctr_rand);
  }
  ~LibraryCtrDrbg() {
    // The child goes before the parent it draws from. Either pointer may still be null after a
    // failed construction, which the free function accepts.
    EVP_RAND_CTX_free(drbg_);
    EVP_RAND_CTX_free(parent_);
  }
  bool ok() const { return ok_; }
  Bytes generate(size_t n) {
    Bytes out(n);
    EXPECT_EQ(EVP_RAND_generate(drbg_, out.data(), n, 256, 0, nullptr, 0), 1);
    return out;
  }

 private:
  EVP_RAND_CTX* parent_ = nullptr;
  EVP_RAND_CTX* drbg_ = nullptr;
  bool ok_ = false;
};

// ---- CTR_DRBG ----

TEST(Aes256Ecb, MatchesTheAesStandardExample) {
  // Key 00 01 ... 1f and plaintext 00 11 ... ff. Both the library's routine and ref_ecb() are held
  // to the published ciphertext, so the reference used by the later tests is itself anchored.
  const Bytes key = pattern(32, 0x00, 0x01);
  const Bytes pt = pattern(16, 0x00, 0x11);
  const Block expect = {0x8e, 0xa2, 0xb7, 0xca, 0x51, 0x67, 0x45, 0xbf,
                        0xea, 0xfc, 0x49, 0x90, 0x4b, 0x49, 0x60, 0x89};
  Block out{};
  AES256_ECB(key.data(), pt.data(), out.data());
  EXPECT_EQ(out, expect);
  EXPECT_EQ(ref_ecb(key.data(), pt.data()), expect);
}

// One seeding plus the request lengths drawn from it in order. The state carries over from one
// request to the next.
struct DrbgCase {
  const char* name;
  uint8_t entropy_start, entropy_step;
  bool personalize;
  std::vector<size_t> requests;
};

// Found by GoogleTest through argument-dependent lookup, so failures show the case name instead of
// the raw bytes of the struct.
void PrintTo(const DrbgCase& c, std::ostream* os) {
  *os << c.name;
}

class DrbgSequence : public ::testing::TestWithParam<DrbgCase> {};

TEST_P(DrbgSequence, MatchesReferenceOutputAndState) {
  const DrbgCase& c = GetParam();
  const Bytes entropy = pattern(48, c.entropy_start, c.entropy_step);
  const Bytes pers = pattern(48, 0x80, 0x07);
  const uint8_t* p = c.personalize ? pers.data() : nullptr;
  RefDrbg ref;
  // The reference is seeded from the same inputs rather than copied from the global state, so the
  // comparison covers randombytes_init() as well as the draws.
  ref.instantiate(entropy.data(), p);
  randombytes_init(entropy.data(), p, 256);
  expect_state(ref);
  for (size_t n : c.requests) {
    SCOPED_TRACE("request of " + std::to_string(n) + " bytes");
    EXPECT_EQ(draw(n), ref.generate(n));
    expect_state(ref);
  }
}

TEST_P(DrbgSequence, MatchesLibraryCtrDrbg) {
  const DrbgCase& c = GetParam();
  const Bytes entropy = pattern(48, c.entropy_start, c.entropy_step);
  const Bytes pers = pattern(48, 0x80, 0x07);
  const uint8_t* p = c.personalize ? pers.data() : nullptr;
  LibraryCtrDrbg lib(entropy.data(), p);
  ASSERT_TRUE(lib.ok()) << "could not instantiate the library's CTR-DRBG";
  randombytes_init(entropy.data(), p, 256);
  for (size_t n : c.requests) {
    // The library treats an empty request its own way, so the two part
    // ways there; the reference test covers the rest.
    if (n == 0) break;
    SCOPED_TRACE("request of " + std::to_string(n) + " bytes");
    // Only outputs can be compared here, yet each later draw depends on the update that closed the
    // one before, so a wrong state shows up in the next request.
    EXPECT_EQ(draw(n), lib.generate(n));
  }
}

// The lengths sit on and around block boundaries, and small requests follow large ones to show
// that the state after a long draw is right. The names become test name suffixes, so they must be
// unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Requests, DrbgSequence,
    ::testing::Values(
        DrbgCase{"ShortAndOddLengths", 0x00, 0x01, false, {1, 15, 16, 17, 31, 32, 33, 48, 49}},
        DrbgCase{"Personalized", 0x3c, 0x05, true, {32, 16, 16, 7, 64}},
        DrbgCase{"EmptyRequestsBetween", 0xf0, 0x0d, false, {16, 0, 16, 0, 0, 5}},
        DrbgCase{"LargeRequests", 0x11, 0x22, true, {1024, 1025, 4096, 4099, 65536, 60, 60, 60}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Drbg, EmptyRequestStillUpdatesState) {
  const Bytes entropy = pattern(48, 0x42, 0x03);
  randombytes_init(entropy.data(), nullptr, 256);
  const Bytes direct = draw(16);

  randombytes_init(entropy.data(), nullptr, 256);
  const drbg_state before = DRBG_ctx;
  EXPECT_EQ(randombytes(nullptr, 0), 0);
  EXPECT_NE(0, std::memcmp(before.Key, DRBG_ctx.Key, 32));
  EXPECT_NE(0, std::memcmp(before.V, DRBG_ctx.V, 16));
  EXPECT_EQ(DRBG_ctx.reseed_counter, before.reseed_counter + 1);
  // The first draw after seeding gave |direct|. The empty request has changed key and V in
  // between, so the same length must now give other bytes.
  EXPECT_NE(draw(16), direct);
}

TEST(Drbg, PartialBlocksShareAPrefixAndDiscardTheRest) {
  const Bytes entropy = pattern(48, 0x07, 0x09);
  // Seeds afresh for each length, so the three results differ only through n, and hands back the
  // state left after the draw.
  auto after = [&](size_t n, drbg_state* st) {
    randombytes_init(entropy.data(), nullptr, 256);
    Bytes out = draw(n);
    *st = DRBG_ctx;
    return out;
  };
  drbg_state s15, s16, s17;
  const Bytes b15 = after(15, &s15), b16 = after(16, &s16), b17 = after(17, &s17);
  EXPECT_EQ(b15, Bytes(b16.begin(), b16.begin() + 15));
  EXPECT_EQ(Bytes(b17.begin(), b17.begin() + 16), b16);
  // 15 and 16 bytes use one block, 17 bytes two: only the latter moves the
  // closing update to a different counter.
  EXPECT_EQ(0, std::memcmp(&s15, &s16, sizeof s15));
  // From a starting counter V, a 16-byte draw encrypts V+1 and its update uses V+2 to V+4. A
  // 17-byte draw encrypts V+1 and V+2, so its update uses V+3 to V+5 and yields another key.
  EXPECT_NE(0, std::memcmp(s16.Key, s17.Key, 32));
}

TEST(Drbg, TwoRequestsDifferFromOneOfTheSameTotal) {
  const Bytes entropy = pattern(48, 0x99, 0x01);
  randombytes_init(entropy.data(), nullptr, 256);
  const Bytes whole = draw(32);
  randombytes_init(entropy.data(), nullptr, 256);
  const Bytes first = draw(16), second = draw(16);
  EXPECT_EQ(first, Bytes(whole.begin(), whole.begin() + 16));
  // In the single draw the second block is E(key, V + 2) under the original key. With two draws,
  // the update after the first has already replaced key and V.
  EXPECT_NE(second, Bytes(whole.begin() + 16, whole.end()));
}

TEST(Drbg, ZeroPersonalizationEqualsNone) {
  const Bytes entropy = pattern(48, 0x5a, 0x0b);
  const Bytes zeros(48, 0);
  randombytes_init(entropy.data(), zeros.data(), 256);
  const drbg_state with = DRBG_ctx;
  randombytes_init(entropy.data(), nullptr, 256);
  EXPECT_EQ(0, std::memcmp(&with, &DRBG_ctx, sizeof with));
  // And a non-zero string does change the state.
  const Bytes pers = pattern(48, 1, 0);
  randombytes_init(entropy.data(), pers.data(), 256);
  EXPECT_NE(0, std::memcmp(&with, &DRBG_ctx, sizeof with));
}

TEST(Drbg, ReinstantiationDiscardsPreviousState) {
  const Bytes entropy = pattern(48, 0x21, 0x04);
  randombytes_init(entropy.data(), nullptr, 256);
  const Bytes first = draw(40);
  // Moves the state further on, so the repeat below can match only if seeding overwrites key, V
  // and counter completely.
  draw(100);
  randombytes_init(entropy.data(), nullptr, 256);
  EXPECT_EQ(DRBG_ctx.reseed_counter, 1);
  EXPECT_EQ(draw(40), first);
}

// Counter values where the carry has to cross 8-, 32- and 64-bit lanes and
// the whole 128-bit wrap.
TEST(Drbg, CounterCarriesThroughAllSixteenBytes) {
  struct Start {
    const char* name;
    Block v;
  };
  // Drawing 80 bytes steps the counter five times and the update three more, so each start crosses
  // its boundary within eight steps. For example, 7f ff ff fd reaches 80 00 00 00 on the third
  // step, and the 64-bit case turns byte 7 from 42 to 43 on the second.
  const Start starts[] = {
      {"all ones",
       {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
        0xff}},
      {"low byte", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0xfe}},
      {"32-bit lane", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0x7f, 0xff, 0xff, 0xff, 0xfd}},
      {"64-bit lane", {0, 0, 0, 0, 0, 0, 0, 0x42, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe}},
  };
  const Bytes key = pattern(32, 0x60, 0x03);
  // Instantiated once, so that no draw below seeds the generator itself;
  // the states are then written in directly.
  const Bytes entropy(48, 0);
  randombytes_init(entropy.data(), nullptr, 256);
  for (const Start& s : starts) {
    SCOPED_TRACE(s.name);
    std::memcpy(DRBG_ctx.Key, key.data(), 32);
    std::memcpy(DRBG_ctx.V, s.v.data(), 16);
    // An arbitrary count; expect_state() then wants 8 after the single draw.
    DRBG_ctx.reseed_counter = 7;
    RefDrbg ref = RefDrbg::from_global();
    EXPECT_EQ(draw(80), ref.generate(80));
    expect_state(ref);
  }
  // The all-ones counter steps to zero: the first block is E(Key, 0).
  std::memcpy(DRBG_ctx.Key, key.data(), 32);
  std::memset(DRBG_ctx.V, 0xff, 16);
  const Block zero{};
  const Block e0 = ref_ecb(key.data(), zero.data());
  EXPECT_EQ(draw(16), Bytes(e0.begin(), e0.end()));
}

TEST(Drbg, UpdateMatchesReference) {
  const Bytes data = pattern(48, 0x13, 0x1f);
  for (const uint8_t* provided : {data.data(), static_cast<const uint8_t*>(nullptr)}) {
    RefDrbg ref;
    ref.key = {};
    std::memcpy(ref.key.data(), pattern(32, 0xc0, 0x01).data(), 32);
    // The last byte is ff, so the very first increment carries: 0e ff becomes 0f 00.
    ref.v = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xff};
    // The function under test rewrites key and V in place, so it gets its own copies, taken before
    // the reference is updated.
    unsigned char key[32], v[16];
    std::memcpy(key, ref.key.data(), 32);
    std::memcpy(v, ref.v.data(), 16);
    ref.update(provided);
    AES256_CTR_DRBG_Update(provided, key, v);
    EXPECT_EQ(0, std::memcmp(key, ref.key.data(), 32));
    EXPECT_EQ(0, std::memcmp(v, ref.v.data(), 16));
  }
}

// Adds n to a reference counter one step at a time.
Block ref_advance(Block v, uint64_t n) {
  // Takes time linear in n; the largest request below walks about 2^27 steps for its final
  // counter.
  for (uint64_t i = 0; i < n; ++i) ref_increment(v.data());
  return v;
}

// A request spanning many internal pieces: selected blocks and the final
// state against the reference.
void check_large_request(uint8_t* out, uint64_t n) {
  const Bytes entropy = pattern(48, 0x77, 0x01);
  randombytes_init(entropy.data(), nullptr, 256);
  // Taken after seeding and before the draw, so ref.v is the counter that precedes block 0.
  RefDrbg ref = RefDrbg::from_global();
  // |out| must have room for n + 1 bytes, the last one being the guard.
  out[n] = 0x5c;
  ASSERT_EQ(randombytes(out, n), 0);
  EXPECT_EQ(out[n], 0x5c);
  // Rounds up. For n = 2^24 + 17 this is 2^20 + 2 blocks, and the last one holds a single byte.
  const uint64_t blocks = (n + 15) / 16;
  for (uint64_t idx : {uint64_t{0}, uint64_t{4095}, uint64_t{4096}, (uint64_t{1} << 20) - 1,
                       uint64_t{1} << 20, blocks / 2, blocks - 2}) {
    // The last block may be partial and is checked separately below. This also drops indices
    // beyond a short request, including a wrapped blocks - 2.
    if (idx >= blocks - 1) continue;
    // Block idx is encrypted at V + idx + 1, since the counter steps before its first use.
    Block ctr = ref_advance(ref.v, idx + 1);
    Block e = ref_ecb(ref.key.data(), ctr.data());
    EXPECT_EQ(0, std::memcmp(out + 16 * idx, e.data(), 16)) << "block " << idx;
  }
  Block last_ctr = ref_advance(ref.v, blocks);
  Block last = ref_ecb(ref.key.data(), last_ctr.data());
  const uint64_t tail = n - 16 * (blocks - 1);
  EXPECT_EQ(0, std::memcmp(out + 16 * (blocks - 1), last.data(), tail));
  // Generating leaves V at the counter of the last block, and the closing update starts from
  // there.
  ref.v = last_ctr;
  ref.update(nullptr);
  ref.reseed_counter++;
  expect_state(ref);
}

TEST(Drbg, LargeRequestAcrossInternalPieces) {
  const uint64_t n = (uint64_t{1} << 24) + 17;
  std::vector<uint8_t> out(n + 1);
  check_large_request(out.data(), n);
}

// The figure is in kB; stoull skips the leading blanks and stops at the unit. If the line or the
// file is missing the result is 0, which makes the caller skip its test.
uint64_t mem_available() {
  std::ifstream in("/proc/meminfo");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("MemAvailable:", 0) == 0) return std::stoull(line.substr(13)) * 1024;
  return 0;
}

TEST(Drbg, RequestBeyondTwoGibibytesIsServedInFull) {
  // Longer than a signed 32-bit int can express, which is the length type of EVP_EncryptUpdate.
  const uint64_t n = (uint64_t{1} << 31) + 21;
  if (mem_available() < n + (uint64_t{1} << 31)) GTEST_SKIP() << "needs about 4 GiB of free memory";
  void* p = mmap(nullptr, n + 1, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) GTEST_SKIP() << "cannot map " << n << " bytes";
  check_large_request(static_cast<uint8_t*>(p), n);
  // Reached even when the check stops early, because a failed ASSERT returns only from
  // check_large_request().
  munmap(p, n + 1);
}

// ---- Seed expander ----

struct Expander {
  seedexpander_state st{};
  Bytes seed = pattern(32, 0x10, 0x01);
  Bytes div = pattern(8, 0xd0, 0x01);

  int init(unsigned long long maxlen) {
    return seedexpander_init(&st, seed.data(), div.data(), maxlen);
  }
  // Reference keystream block for block counter value |i|.
  Block ref_block(uint32_t i, unsigned long long maxlen) const {
    Block ctr{};
    std::memcpy(ctr.data(), div.data(), 8);
    for (int k = 0; k < 4; ++k) {
      // Bytes 0 to 7 hold the diversifier, 8 to 11 the maximum length and 12 to 15 the block
      // number, both big-endian. A maxlen of 1000 is stored as 00 00 03 e8.
      ctr[8 + k] = static_cast<uint8_t>(maxlen >> (24 - 8 * k));
      ctr[12 + k] = static_cast<uint8_t>(i >> (24 - 8 * k));
    }
    return ref_ecb(seed.data(), ctr.data());
  }
};

// Compares the whole struct rather than chosen fields, so a change to any member counts.
bool same_state(const seedexpander_state& a, const seedexpander_state& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(SeedExpander, InitBoundsAndLayout) {
  Expander e;
  ASSERT_EQ(e.init(0xffffffffULL), 0);
  EXPECT_EQ(e.st.remaining, 0xffffffffULL);
  // Position 16 is one past the end of a block, so the first request starts with a fresh one.
  EXPECT_EQ(e.st.buffer_pos, 16);
  const uint8_t tail[8] = {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(e.st.ctr, e.div.data(), 8));
  EXPECT_EQ(0, std::memcmp(e.st.ctr + 8, tail, 8));

  const seedexpander_state before = e.st;
  // 2^32 is the first length that does not fit the four-byte field. A refused init must leave the
  // earlier state as it was.
  EXPECT_EQ(e.init(0x100000000ULL), -1);
  EXPECT_EQ(e.init(~0ULL), -1);
  EXPECT_TRUE(same_state(before, e.st));
}

TEST(SeedExpander, RefusalsLeaveStateUnchanged) {
  Expander e;
  ASSERT_EQ(e.init(40), 0);
  unsigned char out[64];
  // Leaves 35 of the 40 bytes, and the position in the middle of a block.
  ASSERT_EQ(seedexpander(&e.st, out, 5), 0);
  const seedexpander_state before = e.st;
  struct Case {
    unsigned char* out;
    unsigned long long len;
    int expect;
  };
  const Case cases[] = {
      {nullptr, 0, -2}, {nullptr, 1, -2}, {nullptr, 100, -2},  // null first, whatever the length
      {out, 35, -3},    {out, 36, -3},    {out, ~0ULL, -3},    // 35 remain: all 35 is refused
      {out, 0, 0},                                             // empty request changes nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    EXPECT_EQ(seedexpander(&e.st, c.out, c.len), c.expect);
    EXPECT_TRUE(same_state(before, e.st));
  }
  // A request must be strictly smaller than what remains: 34 of 35 is served, and the one byte
  // left over can never be drawn.
  EXPECT_EQ(seedexpander(&e.st, out, 34), 0);
  EXPECT_EQ(e.st.remaining, 1u);
  EXPECT_EQ(seedexpander(&e.st, out, 1), -3);
}

TEST(SeedExpander, StreamMatchesReferenceWhateverThePieces) {
  const unsigned long long maxlen = 1000;
  Expander whole, pieces;
  ASSERT_EQ(whole.init(maxlen), 0);
  ASSERT_EQ(pieces.init(maxlen), 0);
  Bytes a(70), b(70);
  ASSERT_EQ(seedexpander(&whole.st, a.data(), 70), 0);
  size_t off = 0;
  // The pieces end at offsets 1, 16, 32, 32, 35 and 70. They cover a partial block, its exact
  // completion, a whole block, an empty request, and a last piece taking 13 bytes left in one
  // block, 16 of the next and 6 of another.
  for (size_t len : {1, 15, 16, 0, 3, 35}) {
    ASSERT_EQ(seedexpander(&pieces.st, b.data() + off, len), 0);
    off += len;
  }
  ASSERT_EQ(off, b.size());
  EXPECT_EQ(a, b);
  Bytes ref;
  // Five blocks make 80 bytes, the fewest whole blocks that cover 70; the surplus is cut off
  // below.
  for (uint32_t i = 0; i < 5; ++i) {
    Block blk = whole.ref_block(i, maxlen);
    ref.insert(ref.end(), blk.begin(), blk.end());
  }
  ref.resize(70);
  EXPECT_EQ(a, ref);
  EXPECT_EQ(whole.st.remaining, maxlen - 70);
  EXPECT_EQ(whole.st.ctr[15], 5);  // five blocks encrypted, counter 0 first
}

TEST(SeedExpander, BlockCounterWrapsWithinItsFourBytes) {
  Expander e;
  const unsigned long long maxlen = 0x12345678;
  ASSERT_EQ(e.init(maxlen), 0);
  // Sets the block number to its last value directly, so the second of the two blocks drawn has to
  // wrap to 0.
  std::memset(e.st.ctr + 12, 0xff, 4);
  Bytes out(32);
  ASSERT_EQ(seedexpander(&e.st, out.data(), 32), 0);
  Block hi = e.ref_block(0xffffffffu, maxlen), lo = e.ref_block(0, maxlen);
  EXPECT_EQ(0, std::memcmp(out.data(), hi.data(), 16));
  EXPECT_EQ(0, std::memcmp(out.data() + 16, lo.data(), 16));
  // A carry out of the block number would have turned this byte into 0x79.
  EXPECT_EQ(e.st.ctr[11], 0x78);  // the maximum length is never carried into
}

}  // namespace
