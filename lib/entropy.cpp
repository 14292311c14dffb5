// The program random source: a selector over the CTR_DRBG (default), a
// buffer of user randomness and the crypto library's generator, plus the
// optional record of every byte handed out. Every access to the module's
// state happens under the generator's lock (rng_lock.h).
#include "entropy.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ct.h"
#include "params.h"
#include "report.h"
#include "rng.h"
#include "rng_lock.h"

namespace zor {

namespace {

constexpr uint32_t kUserBytes = 524288;  // capacity of the loaded and the delivered buffers
constexpr uint32_t kRecordStep = 524288;
constexpr size_t kSeedLen = ZOR_SEED_BYTES;
constexpr size_t kFileSeedLen = 32;

// Which generator prng_bytes, prng_seed and prng_seed_file use.
unsigned prng_source_sel = PRNG_SOURCE_DRBG;
// Number of bytes loaded into _source; 0 means "nothing loaded".
uint32_t user_source = 0;
unsigned char _source[kUserBytes];
unsigned char _generated[kUserBytes];
uint32_t n_generated = 0;

int prng_record = 0;
unsigned char* prng_generated = nullptr;
uint32_t prng_buffer_size = 0;
uint32_t prng_n_gen = 0;
// Set when the record could not grow: it stops there and prng_dump says so.
bool prng_record_failed = false;

int fips_mode_on = 0;

// Total user bytes delivered, and a copy of the ring taken when a span of
// rewindable draws starts (empty outside one).
uint64_t user_total = 0;
std::vector<unsigned char> ring_backup;

// Fills |out| from the library generator; a failure ends the process
// rather than handing out unfilled bytes.
void library_bytes(unsigned char* out, uint64_t n) {
  while (n > 0) {
    const int piece = static_cast<int>(std::min<uint64_t>(n, INT_MAX));
    if (RAND_bytes(out, piece) != 1) handleErrors();
    out += piece;
    n -= static_cast<uint64_t>(piece);
  }
}

void library_seed(const unsigned char* seed, uint64_t n) {
  while (n > 0) {
    const int piece = static_cast<int>(std::min<uint64_t>(n, INT_MAX));
    RAND_seed(seed, piece);
    seed += piece;
    n -= static_cast<uint64_t>(piece);
  }
}

// Switches the library to its FIPS provider where one is installed. A
// failure leaves the library as it was (and its error queue clean) so the
// next request tries again.
void try_fips_mode() {
  ERR_set_mark();
  OSSL_PROVIDER* fips = OSSL_PROVIDER_load(nullptr, "fips");
  if (fips != nullptr && EVP_default_properties_enable_fips(nullptr, 1) == 1) {
    fips_mode_on = 1;
    ERR_clear_last_mark();
    return;
  }
  if (fips != nullptr) OSSL_PROVIDER_unload(fips);
  ERR_pop_to_mark();
}

void drbg_seed(const unsigned char* seed, size_t len) {
  std::array<unsigned char, kSeedLen> block{};
  if (len != 0) std::memcpy(block.data(), seed, std::min(len, kSeedLen));
  randombytes_init_held(block.data(), nullptr);
  ct::secure_zero(block.data(), block.size());
}

unsigned char* expand_buffer() {
  void* grown = nullptr;
  // The capacity is a 32-bit count; a record that would outgrow it is
  // treated as a failed growth.
  if (prng_buffer_size <= UINT32_MAX - kRecordStep)
    grown = std::realloc(prng_generated, size_t{prng_buffer_size} + kRecordStep);
  if (grown == nullptr) {
    prng_record_failed = true;
    return nullptr;
  }
  prng_generated = static_cast<unsigned char*>(grown);
  prng_buffer_size += kRecordStep;
  return prng_generated;
}

void record(const unsigned char* bytes, uint32_t n) {
  if (prng_record_failed) return;
  while (uint64_t{prng_buffer_size} < uint64_t{prng_n_gen} + n)
    if (expand_buffer() == nullptr) return;
  if (n != 0) std::memcpy(prng_generated + prng_n_gen, bytes, n);
  prng_n_gen += n;
}

void user_bytes(unsigned char* out, unsigned n) {
  if (user_source != 0) {
    // out[k] = _source[(n_generated + k) mod user_source]
    uint32_t s = n_generated % user_source;
    for (unsigned k = 0; k < n; ++k) {
      out[k] = _source[s];
      if (++s == user_source) s = 0;
    }
  } else {
    library_bytes(out, n);
  }
  if (n == 0) return;
  // Only the last kUserBytes delivered bytes survive in the ring.
  const uint32_t keep = std::min<uint32_t>(n, kUserBytes);
  const unsigned char* src = out + (n - keep);
  uint32_t pos = static_cast<uint32_t>((uint64_t{n_generated} + (n - keep)) % kUserBytes);
  const uint32_t first = std::min(keep, kUserBytes - pos);
  std::memcpy(_generated + pos, src, first);
  std::memcpy(_generated, src + first, keep - first);
  n_generated = static_cast<uint32_t>((uint64_t{n_generated} + n) % kUserBytes);
  user_total += n;
}

// drop_record_tail forgets recorded bytes from |count| on and gives back
// capacity beyond |capacity| (a one-thread run would not have grown it).
void drop_record_tail(uint32_t count, uint32_t capacity) {
  if (prng_generated == nullptr || count > prng_n_gen) return;
  std::memset(prng_generated + count, 0, prng_n_gen - count);
  prng_n_gen = count;
  if (capacity == 0 || capacity >= prng_buffer_size) return;
  void* shrunk = std::realloc(prng_generated, capacity);
  if (shrunk == nullptr) return;  // keeps the larger buffer
  prng_generated = static_cast<unsigned char*>(shrunk);
  prng_buffer_size = capacity;
}

}  // namespace

void prng_bytes_held(unsigned char* out, unsigned n) {
  switch (prng_source_sel) {
    case PRNG_SOURCE_USER:
      user_bytes(out, n);
      break;
    case PRNG_SOURCE_LIBRARY:
      if (fips_mode_on == 0) try_fips_mode();
      library_bytes(out, n);
      break;
    default:
      randombytes_held(out, n);
      break;
  }
  if (prng_record != 0) record(out, n);
}

void prng_select_source(unsigned source) {
  rng_guard lock;
  prng_source_sel = source;
}

void prng_seed(const unsigned char* seed, unsigned len) {
  rng_guard lock;
  if (prng_source_sel == PRNG_SOURCE_LIBRARY) {
    library_seed(seed, len);
    return;
  }
  drbg_seed(seed, len);
}

int prng_seed_file(const char* path) {
  std::array<unsigned char, kFileSeedLen> buf{};
  size_t count = 0;
  if (std::strcmp(path, "/dev/random") == 0 && RAND_status() != 0) {
    if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1) {
      ct::secure_zero(buf.data(), buf.size());
      return -1;
    }
    count = buf.size();
  } else {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return -1;
    count = std::fread(buf.data(), 1, buf.size(), f);
    std::fclose(f);
  }
  rng_guard lock;
  if (prng_source_sel == PRNG_SOURCE_LIBRARY)
    library_seed(buf.data(), count);
  else
    drbg_seed(buf.data(), count);
  ct::secure_zero(buf.data(), buf.size());
  return 0;
}

void prng_bytes(unsigned char* out, unsigned n) {
  rng_guard lock;
  prng_bytes_held(out, n);
}

void prng_dump_set(int flag) {
  rng_guard lock;
  prng_record = flag;
}

int prng_dump(unsigned char** where) {
  rng_guard lock;
  *where = prng_generated;
  return prng_record_failed ? -1 : static_cast<int>(prng_n_gen);
}

unsigned char* prng_expand_buffer(void) {
  rng_guard lock;
  return expand_buffer();
}

namespace {
// clear_user_buffers wipes the loaded and the delivered user randomness at
// exit: bytes that were handed out as secrets do not outlive the process in
// its memory.
void clear_user_buffers() {
  rng_guard lock;
  ct::secure_zero(_source, sizeof _source);
  ct::secure_zero(_generated, sizeof _generated);
  user_source = 0;
  n_generated = 0;
}
}  // namespace

const unsigned char* userrand_buffer_for_test(int which) {
  return which == 0 ? _source : _generated;
}

int userrand_source_file(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return -1;
  if (std::strcmp(path, "/dev/random") == 0) {
    std::fclose(f);
    return 0;
  }
  static const int registered = std::atexit(clear_user_buffers);
  (void)registered;
  setvbuf(f, nullptr, _IONBF, 0);  // no copy left in a freed stdio buffer
  rng_guard lock;
  // The bytes loaded before are released: none of them stays behind.
  ct::secure_zero(_source, sizeof _source);
  user_source = static_cast<uint32_t>(std::fread(_source, 1, kUserBytes, f));
  std::fclose(f);
  const std::string line = "reading randomness " + std::to_string(kUserBytes) +
                           " bytes from: " + path + " .... " + std::to_string(user_source) +
                           " bytes read.\n";
  zor_report(line.c_str());
  return 0;
}

void userrand_bytes(unsigned char* out, unsigned n) {
  rng_guard lock;
  user_bytes(out, n);
}

int userrand_dump_generated(unsigned char* out, int max) {
  rng_guard lock;
  if (max <= 0 || n_generated == 0) return 0;
  const uint32_t n = std::min(static_cast<uint32_t>(max), n_generated);
  std::memcpy(out, _generated, n);
  return static_cast<int>(n);
}

int prng_can_rewind_held() {
  if (prng_source_sel == PRNG_SOURCE_LIBRARY) return 0;
  if (prng_source_sel == PRNG_SOURCE_USER) return user_source != 0;
  return 1;
}

void prng_marks_begin_held() {
  if (prng_source_sel == PRNG_SOURCE_USER) ring_backup.assign(_generated, _generated + kUserBytes);
}

void prng_marks_end_held() {
  ct::secure_zero(ring_backup.data(), ring_backup.size());  // delivered bytes
  ring_backup.clear();
  ring_backup.shrink_to_fit();
}

prng_mark prng_mark_held() {
  return {DRBG_ctx, user_total, n_generated, prng_n_gen, prng_buffer_size, prng_record_failed};
}

void prng_rewind_held(const prng_mark& m) {
  DRBG_ctx = m.drbg;
  // Ring bytes written after the mark get back what they held before the
  // span; a span draws far less than the ring holds.
  if (!ring_backup.empty())
    for (uint64_t k = 0; k < user_total - m.user_total; k++) {
      const size_t pos = (m.ring_pos + k) % kUserBytes;
      _generated[pos] = ring_backup[pos];
    }
  n_generated = m.ring_pos;
  user_total = m.user_total;
  drop_record_tail(m.record_count, m.record_capacity);
  prng_record_failed = m.record_failed;
}

}  // namespace zor
