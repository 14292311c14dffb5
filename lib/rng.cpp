// AES-256 CTR_DRBG without derivation function, and the counter-mode seed
// expander.
//
// The generator's counter blocks V+1, V+2, ... are exactly the keystream
// blocks of AES-256-CTR started at V+1 (the library's counter carries through
// all 128 bits), so a request is served by one keyed CTR context encrypting
// zeros, which is byte-identical to encrypting each incremented V in ECB.
//
// One lock serializes every use of the generator state. A generator that
// nothing has seeded seeds itself from getrandom on its first draw, and a
// self-seeded one seeds itself again in a forked child, so that no two
// processes share a sequence they did not ask for.
#include "rng.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ct.h"
#include "params.h"
#include "rng_lock.h"

namespace zor {

drbg_state DRBG_ctx;

namespace {

constexpr size_t kBlock = 16;
constexpr size_t kKeyLen = 32;
constexpr size_t kSeedLen = ZOR_SEED_BYTES;
static_assert(kSeedLen == kKeyLen + kBlock, "the seed fills key and counter");
// Requests up to this size are produced together with the closing update in
// one cipher call through a stack buffer.
constexpr size_t kSmall = 1024;
// Largest piece handed to one EVP_EncryptUpdate, a whole number of blocks.
constexpr size_t kPiece = 65536;

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct CipherFree {
  void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

CipherCtx new_ctx() {
  CipherCtx c(EVP_CIPHER_CTX_new());
  if (!c) handleErrors();
  return c;
}

// One AES-256-CTR context per thread, fetched and set up once; each use
// only loads a key and a starting counter. Setting it up needs memory and
// may fail (ready() is then false); a cipher call on a context that exists
// fails only with a broken crypto library, which ends the process.
//
// The thread's pointer is plain thread-local data and the context is freed
// by a thread-specific key's destructor at thread exit (and, for the thread
// that ends the process, at exit): a thread-local object with a destructor
// would be registered by a small allocation whose failure glibc makes fatal.
void free_context(void* c) {
  EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(c));
}
pthread_key_t g_ctx_key;
bool g_ctx_key_made = false;
thread_local EVP_CIPHER_CTX* t_ctx = nullptr;

struct FreeAtExit {
  ~FreeAtExit() {
    if (g_ctx_key_made) pthread_setspecific(g_ctx_key, nullptr);
    EVP_CIPHER_CTX_free(t_ctx);
    t_ctx = nullptr;
  }
} g_free_at_exit;

class CtrContext {
 public:
  static bool ready() {
    if (t_ctx != nullptr) return true;
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    pthread_once(&once, [] { g_ctx_key_made = pthread_key_create(&g_ctx_key, free_context) == 0; });
    if (!g_ctx_key_made) return false;
    CipherCtx c(EVP_CIPHER_CTX_new());
    const std::unique_ptr<EVP_CIPHER, CipherFree> cipher(
        EVP_CIPHER_fetch(nullptr, "AES-256-CTR", nullptr));
    if (!c || !cipher ||
        EVP_EncryptInit_ex(c.get(), cipher.get(), nullptr, nullptr, nullptr) != 1 ||
        pthread_setspecific(g_ctx_key, c.get()) != 0)
      return false;
    t_ctx = c.release();
    return true;
  }
  void start(const unsigned char* key, const unsigned char* counter) {
    if (EVP_EncryptInit_ex(t_ctx, nullptr, nullptr, key, counter) != 1) handleErrors();
  }
  // forget loads an all-zero key, so that the context, which lives as long
  // as the thread, keeps no schedule of a key that the update has retired
  // (it would give back that request's output).
  void forget() {
    static constexpr std::array<unsigned char, kKeyLen> zeros{};
    start(zeros.data(), zeros.data());
  }
  // Writes the next |len| keystream bytes to |dst| (counter mode over zeros).
  void keystream(unsigned char* dst, uint64_t len) {
    static constexpr std::array<unsigned char, kPiece> zeros{};
    for (uint64_t done = 0; done < len;) {
      const int piece = static_cast<int>(std::min<uint64_t>(len - done, kPiece));
      int outl = 0;
      if (EVP_EncryptUpdate(t_ctx, dst + done, &outl, zeros.data(), piece) != 1 || outl != piece)
        handleErrors();
      done += static_cast<uint64_t>(piece);
    }
  }
};

CtrContext ctr_context() {
  // A draw on a thread that rng_thread_ready did not prepare has no way to
  // report a failure.
  if (!CtrContext::ready()) handleErrors();
  return {};
}

// Generates |len| bytes from (Key, V) and then runs the update with
// |provided_data|: the output blocks are E(V+1), E(V+2), ... (a partial last
// block is cut) and the update blocks follow on the next three counters, so
// the whole request is one counter-mode stream from V+1 under the old Key.
void generate_and_update(unsigned char* out, uint64_t len, const unsigned char* provided_data,
                         unsigned char* key, unsigned char* v) {
  std::array<unsigned char, kBlock> counter;
  std::memcpy(counter.data(), v, kBlock);
  // V + 1 with the carry taken through all 16 bytes: V is secret state, so
  // the loop must not stop where the carry does.
  unsigned carry = 1;
  for (int i = kBlock - 1; i >= 0; --i) {
    carry += counter[i];
    counter[i] = static_cast<unsigned char>(carry);
    carry >>= 8;
  }
  CtrContext aes = ctr_context();
  aes.start(key, counter.data());

  const uint64_t padded = (len + kBlock - 1) / kBlock * kBlock;
  std::array<unsigned char, kSmall + kSeedLen> buf;
  unsigned char* temp;
  if (padded <= kSmall) {
    aes.keystream(buf.data(), padded + kSeedLen);
    if (len != 0) std::memcpy(out, buf.data(), len);
    temp = buf.data() + padded;
  } else {
    // Whole blocks straight into the output, the cut block and the update
    // blocks through the buffer.
    const uint64_t whole = len / kBlock * kBlock, rest = padded - whole;
    aes.keystream(out, whole);
    aes.keystream(buf.data(), rest + kSeedLen);
    std::memcpy(out + whole, buf.data(), len - whole);
    temp = buf.data() + rest;
  }
  if (provided_data != nullptr)
    for (size_t i = 0; i < kSeedLen; ++i) temp[i] ^= provided_data[i];
  std::memcpy(key, temp, kKeyLen);
  std::memcpy(v, temp + kKeyLen, kBlock);
  aes.forget();
  ct::secure_zero(buf.data(), buf.size());
  ct::secure_zero(counter.data(), counter.size());
}

// How the generator got its state: a forked child keeps an explicit seed's
// sequence but not a self-drawn one.
enum class seeding { none, self, explicit_seed };

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
seeding g_seeding = seeding::none;
// The process that drew a self-seeded state. A child made without the fork
// handlers (_Fork, a raw clone) sees another process id at its first draw.
pid_t g_seed_pid = 0;

void fork_prepare() {
  pthread_mutex_lock(&g_lock);
}
void fork_parent() {
  pthread_mutex_unlock(&g_lock);
}
// The child has one thread: the lock starts afresh, and a self-seeded state
// is dropped so the child's next draw seeds from the system.
void fork_child() {
  pthread_mutex_init(&g_lock, nullptr);
  if (g_seeding == seeding::self) {
    ct::secure_zero(&DRBG_ctx, sizeof DRBG_ctx);
    g_seeding = seeding::none;
  }
}

void instantiate(const unsigned char* entropy_input, const unsigned char* personalization_string) {
  std::array<unsigned char, kSeedLen> seed_material;
  std::memcpy(seed_material.data(), entropy_input, kSeedLen);
  if (personalization_string != nullptr)
    for (size_t i = 0; i < kSeedLen; ++i) seed_material[i] ^= personalization_string[i];
  std::memset(DRBG_ctx.Key, 0, sizeof DRBG_ctx.Key);
  std::memset(DRBG_ctx.V, 0, sizeof DRBG_ctx.V);
  generate_and_update(nullptr, 0, seed_material.data(), DRBG_ctx.Key, DRBG_ctx.V);
  DRBG_ctx.reseed_counter = 1;
  ct::secure_zero(seed_material.data(), seed_material.size());
}

// self_seed instantiates from 48 bytes of the system's generator; without
// them there is nothing safe to hand out.
void self_seed() {
  std::array<unsigned char, kSeedLen> entropy;
  for (size_t got = 0; got < entropy.size();) {
    const ssize_t n = getrandom(entropy.data() + got, entropy.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) handleErrors();
    got += static_cast<size_t>(n);
  }
  instantiate(entropy.data(), nullptr);
  ct::secure_zero(entropy.data(), entropy.size());
  g_seeding = seeding::self;
  g_seed_pid = getpid();
}

}  // namespace

void rng_lock() {
  static const int registered = pthread_atfork(fork_prepare, fork_parent, fork_child);
  (void)registered;
  pthread_mutex_lock(&g_lock);
}

void rng_unlock() {
  pthread_mutex_unlock(&g_lock);
}

int rng_thread_ready() {
  return CtrContext::ready() ? 1 : 0;
}

void randombytes_held(unsigned char* x, unsigned long long xlen) {
  // getpid is a system call of its own: a cached id would follow the
  // state into a child made behind the fork handlers' back.
  if (g_seeding == seeding::self && getpid() != g_seed_pid) g_seeding = seeding::none;
  if (g_seeding == seeding::none) self_seed();
  generate_and_update(x, xlen, nullptr, DRBG_ctx.Key, DRBG_ctx.V);
  DRBG_ctx.reseed_counter++;
}

void randombytes_init_held(const unsigned char* entropy_input,
                           const unsigned char* personalization_string) {
  instantiate(entropy_input, personalization_string);
  g_seeding = seeding::explicit_seed;
}

void handleErrors(void) {
  ERR_print_errors_fp(stderr);
  abort();
}

void AES256_ECB(const unsigned char* key, const unsigned char* ctr, unsigned char* buffer) {
  CipherCtx c = new_ctx();
  int len = 0;
  if (EVP_EncryptInit_ex(c.get(), EVP_aes_256_ecb(), nullptr, key, nullptr) != 1) handleErrors();
  if (EVP_EncryptUpdate(c.get(), buffer, &len, ctr, static_cast<int>(kBlock)) != 1) handleErrors();
}

void AES256_CTR_DRBG_Update(const unsigned char* provided_data, unsigned char* Key,
                            unsigned char* V) {
  generate_and_update(nullptr, 0, provided_data, Key, V);
}

int seedexpander_init(seedexpander_state* ctx, const unsigned char* seed,
                      const unsigned char* diversifier, unsigned long long maxlen) {
  if (maxlen >= 0x100000000ULL) return -1;
  ctx->remaining = maxlen;
  std::memcpy(ctx->key, seed, sizeof ctx->key);
  std::memcpy(ctx->ctr, diversifier, 8);
  for (int i = 0; i < 4; ++i) ctx->ctr[8 + i] = static_cast<unsigned char>(maxlen >> (24 - 8 * i));
  std::memset(ctx->ctr + 12, 0, 4);
  std::memset(ctx->buffer, 0, sizeof ctx->buffer);
  ctx->buffer_pos = 16;
  return 0;
}

int seedexpander(seedexpander_state* ctx, unsigned char* x, unsigned long long xlen) {
  if (x == nullptr) return -2;
  if (xlen >= ctx->remaining) return -3;
  ctx->remaining -= xlen;
  while (xlen > 0) {
    const unsigned long long avail = 16 - static_cast<unsigned>(ctx->buffer_pos);
    if (xlen <= avail) {
      std::memcpy(x, ctx->buffer + ctx->buffer_pos, xlen);
      ctx->buffer_pos += static_cast<int>(xlen);
      return 0;
    }
    std::memcpy(x, ctx->buffer + ctx->buffer_pos, avail);
    x += avail;
    xlen -= avail;
    AES256_ECB(ctx->key, ctx->ctr, ctx->buffer);
    ctx->buffer_pos = 0;
    // The block counter in bytes 12..15 wraps without touching byte 11.
    for (int i = 15; i >= 12; --i)
      if (++ctx->ctr[i] != 0) break;
  }
  return 0;
}

}  // namespace zor

// The two public calls (exported as zor_randombytes_init, zor_randombytes).
using namespace zor;

void randombytes_init(const unsigned char* entropy_input,
                      const unsigned char* personalization_string, int security_strength) {
  (void)security_strength;
  rng_guard lock;
  randombytes_init_held(entropy_input, personalization_string);
}

int randombytes(unsigned char* x, unsigned long long xlen) {
  rng_guard lock;
  randombytes_held(x, xlen);
  return 0;
}
