// Signature layer: the public quadratic map and two-stage verification.
#include "attest.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "bytes.h"
#include "cpu.h"
#include "ct.h"
#include "digest.h"
#include "entropy.h"
#include "params.h"
#include "report.h"
#include "rng_lock.h"
#include "rootfind.h"
#include "threads.h"
#include "zor.h"

namespace zor {

namespace {

constexpr unsigned kCrossBase = ZOR_PUB_N;        // first cross-term entry
constexpr unsigned kConstant = ZOR_PK_TERMS - 1;  // index of the constant entry
static_assert(ZOR_PUB_M_BYTES == 32 + 16 + 4, "accumulator pieces");
static_assert(kCrossBase + ZOR_PUB_N * (ZOR_PUB_N - 1) / 2 == kConstant, "key layout");

// An accumulator holds the 416 equations in pieces of 32 or 16 bytes and a
// last 4, so that one entry is a few loads and never reads past its 52 bytes
// (the last entry ends one byte before the end of the key). The evaluation
// below is built once for the build's own target and once on AVX2.
#define ZOR_INLINE inline __attribute__((always_inline))
typedef uint64_t u64x2 __attribute__((vector_size(16)));

// The portable accumulator: three 16-byte pieces and the last 4 bytes.
struct Accumulator {
  u64x2 a[3] = {};
  uint32_t hi = 0;

  ZOR_INLINE void add(const unsigned char* entry) {
    u64x2 e[3];
    std::memcpy(e, entry, 48);  // unaligned loads
    for (int i = 0; i < 3; i++) a[i] ^= e[i];
    hi ^= load_le32(entry + 48);
  }

  ZOR_INLINE void store(unsigned char* y) const {
    std::memcpy(y, a, 48);
    store_le32(y + 48, hi);
  }
};

#if defined(__x86_64__)
#define ZOR_AVX2 __attribute__((target("avx2")))
// The accumulator on AVX2: a 32-byte, a 16-byte and a 4-byte piece.
struct Avx2Accumulator {
  __m256i lo;
  __m128i mid;
  uint32_t hi = 0;

  ZOR_AVX2 Avx2Accumulator() : lo(_mm256_setzero_si256()), mid(_mm_setzero_si128()) {}
  ZOR_AVX2 ZOR_INLINE void add(const unsigned char* entry) {
    lo = _mm256_xor_si256(lo, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(entry)));
    mid = _mm_xor_si128(mid, _mm_loadu_si128(reinterpret_cast<const __m128i*>(entry + 32)));
    hi ^= load_le32(entry + 48);
  }
  ZOR_AVX2 ZOR_INLINE void store(unsigned char* y) const {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + 32), mid);
    store_le32(y + 48, hi);
  }
};
#endif

// The 476 variables are expanded once into the ascending list of those that
// are 1. Walking that list visits exactly the monomials whose value is 1:
// every linear term x_i with x_i = 1 and, for the p-th such variable j, the
// cross terms x_i * x_j of the p earlier ones. Rows with x_j = 0 are never
// touched, and no test inside a row can mispredict.
// ones_of lists the indices of the variables that are 1, ascending.
unsigned ones_of(std::array<uint16_t, ZOR_PUB_N>& ones, const unsigned char* x) {
  unsigned count = 0;
  for (unsigned i = 0; i < ZOR_PUB_N; ++i) {
    ones[count] = static_cast<uint16_t>(i);
    count += (x[i / 8] >> (i % 8)) & 1;
  }
  return count;
}

// The walk, the same in both builds; |acc| is the accumulator.
#define ZOR_PUBMAP_WALK(acc)                                                                  \
  std::array<uint16_t, ZOR_PUB_N> ones;                                                       \
  const unsigned count = ones_of(ones, x);                                                    \
  for (unsigned p = 0; p < count; ++p) acc.add(pk + size_t{ZOR_PUB_M_BYTES} * ones[p]);       \
  for (unsigned p = 1; p < count; ++p) {                                                      \
    const size_t j = ones[p];                                                                 \
    const unsigned char* row = pk + size_t{ZOR_PUB_M_BYTES} * (kCrossBase + j * (j - 1) / 2); \
    for (unsigned q = 0; q < p; ++q) acc.add(row + size_t{ZOR_PUB_M_BYTES} * ones[q]);        \
  }                                                                                           \
  acc.add(pk + size_t{ZOR_PUB_M_BYTES} * kConstant);                                          \
  acc.store(y)

void pubmap_eval_plain(unsigned char* y, const unsigned char* pk, const unsigned char* x) {
  Accumulator acc;
  ZOR_PUBMAP_WALK(acc);
}

#if defined(__x86_64__)
ZOR_AVX2 void pubmap_eval_avx2(unsigned char* y, const unsigned char* pk, const unsigned char* x) {
  Avx2Accumulator acc;
  ZOR_PUBMAP_WALK(acc);
}
#endif

}  // namespace

void split_tails(uint64_t tails[2], const unsigned char* src) {
  tails[1] = load_le64(src);
  tails[0] = load_le64(src + 7) >> 4;
}

// Each tail keeps its low 60 bits: bits 476-479 of an inverse image are
// filler, and a filler bit of the stage-2 tail would land in the stage-1
// tail's lowest bits.
void pack_tails(unsigned char* dst, const uint64_t tails[2]) {
  constexpr uint64_t kTail = (uint64_t{1} << 60) - 1;
  store_le64(dst, tails[1] & kTail);
  store_le64(dst + 7, (tails[0] & kTail) << 4 | dst[7]);
}

void zor_pubmap_eval(unsigned char* y, const unsigned char* pk, const unsigned char* x) {
#if defined(__x86_64__)
  if (cpu_has(CPU_PCLMUL_AVX2)) return pubmap_eval_avx2(y, pk, x);
#endif
  pubmap_eval_plain(y, pk, x);
}

// The chain runs from the last stage to the first: the head of the signature
// and the stage-2 tail give the stage-1 head, which with the stage-1 tail
// must map onto the first digest piece.
int zor_verify(const unsigned char* pk, const unsigned char* sig, const unsigned char* digest) {
  std::array<unsigned char, ZOR_HASH_BYTES> link;
  memcpy(link.data(), digest, link.size());
  unsigned pos = 0;
  std::array<std::array<unsigned char, ZOR_PUB_M_BYTES>, ZOR_REPEAT> pieces;
  for (auto& piece : pieces) sha2_chain_byte(piece.data(), piece.size(), &pos, link.data());

  uint64_t tails[ZOR_REPEAT];
  split_tails(tails, sig + ZOR_PUB_M_BYTES);

  std::array<unsigned char, ZOR_PUB_N_BYTES> x;
  memcpy(x.data(), sig, ZOR_PUB_M_BYTES);
  for (int stage = ZOR_REPEAT - 1; stage >= 0; --stage) {
    store_le64(x.data() + ZOR_PUB_M_BYTES, tails[stage]);
    std::array<unsigned char, ZOR_PUB_M_BYTES> y;
    zor_pubmap_eval(y.data(), pk, x.data());
    for (unsigned k = 0; k < ZOR_PUB_M_BYTES; ++k) x[k] = y[k] ^ pieces[stage][k];
  }

  unsigned char diff = 0;
  for (unsigned k = 0; k < ZOR_PUB_M_BYTES; ++k) diff |= x[k];
  return diff == 0;
}

int zor_verify_salt(const unsigned char* pk, const unsigned char* sig,
                    const unsigned char* digest) {
  std::array<unsigned char, ZOR_HASH_BYTES + ZOR_SALT_BYTES> block;
  memcpy(block.data(), digest, ZOR_HASH_BYTES);
  memcpy(block.data() + ZOR_HASH_BYTES, sig + ZOR_PUB_M_BYTES + ZOR_TAILS_BYTES, ZOR_SALT_BYTES);
  std::array<unsigned char, ZOR_HASH_BYTES> salted;
  sha2_chain_msg(salted.data(), salted.size(), block.data(), block.size());
  return zor_verify(pk, sig, salted.data());
}

namespace {

// sign_attempt runs both chained inversions for the digest pieces |d|;
// x holds the stage-2 preimage on success.
int sign_attempt(unsigned char* x, uint64_t tails[2], const unsigned char* sk,
                 const unsigned char* d, const unsigned char* minus, const unsigned char* vinegar) {
  std::memset(x, 0, ZOR_PUB_N_BYTES);
  if (!InvHFEv_(x, sk, d, minus, vinegar)) return 0;
  tails[0] = load_le64(x + ZOR_PUB_M_BYTES);
  unsigned char y2[ZOR_PUB_M_BYTES];
  for (int i = 0; i < ZOR_PUB_M_BYTES; i++) y2[i] = d[ZOR_PUB_M_BYTES + i] ^ x[i];
  if (!InvHFEv_(x, sk, y2, minus, vinegar)) return 0;
  tails[1] = load_le64(x + ZOR_PUB_M_BYTES);
  return 1;
}

// salted_attempt hashes the digest with |salt| and runs sign_attempt.
int salted_attempt(unsigned char* x, uint64_t tails[2], const unsigned char* sk,
                   const unsigned char* digest, const unsigned char* salt,
                   const unsigned char* minus, const unsigned char* vinegar) {
  unsigned char block[ZOR_HASH_BYTES + ZOR_SALT_BYTES], pieces[2 * ZOR_PUB_M_BYTES];
  std::memcpy(block, digest, ZOR_HASH_BYTES);
  std::memcpy(block + ZOR_HASH_BYTES, salt, ZOR_SALT_BYTES);
  sha2_chain_msg(pieces, sizeof pieces, block, sizeof block);
  return sign_attempt(x, tails, sk, pieces, minus, vinegar);
}

// What one signature works on; the result is x, tails and salt.
struct signing {
  const unsigned char* sk;
  const unsigned char* digest;
  unsigned max_tries;
  unsigned char minus[ZOR_MINUS_BYTES], vinegar[ZOR_VINEGAR_BYTES];
  unsigned char salt[ZOR_SALT_BYTES];
  unsigned char x[ZOR_PUB_N_BYTES];
  uint64_t tails[2];

  ~signing() {
    ct::secure_zero(minus, sizeof minus);
    ct::secure_zero(vinegar, sizeof vinegar);
    // The preimage of a failed attempt's first stage is never published.
    ct::secure_zero(x, sizeof x);
    ct::secure_zero(tails, sizeof tails);
  }
};

int sign_sequential(signing& s) {
  prng_bytes(s.minus, ZOR_MINUS_BYTES);
  prng_bytes(s.vinegar, ZOR_VINEGAR_BYTES);
  int ok = 0;
  for (unsigned attempt = 0; attempt < s.max_tries && !ok; attempt++) {
    prng_bytes(s.salt, ZOR_SALT_BYTES);
    ok = salted_attempt(s.x, s.tails, s.sk, s.digest, s.salt, s.minus, s.vinegar);
  }
  return ok;
}

// One salt attempt run by a worker.
struct attempt {
  enum class state { running, failed, succeeded };
  unsigned char salt[ZOR_SALT_BYTES];
  prng_mark mark;  // the source right after this salt was drawn
  std::atomic<bool> cancel{false};
  std::string diag;  // the inversion's diagnostic lines, reported if it counts
  unsigned char x[ZOR_PUB_N_BYTES];
  uint64_t tails[2];
  state st = state::running;

  ~attempt() {
    ct::secure_zero(&mark, sizeof mark);
    ct::secure_zero(x, sizeof x);
    ct::secure_zero(tails, sizeof tails);
  }
};

// Salt attempts on several threads with the outcome of the one-thread loop.
// Workers draw the salts in attempt order (the caller holds the generator's
// lock for the whole signature) and run them; the first attempt in that
// order that succeeds wins once every earlier one has failed, and the
// attempts after it are cancelled. Which attempts fail is public: the
// signature's salt count shows it.
class parallel_attempts {
 public:
  static constexpr unsigned kPairedFrom = 8;

  explicit parallel_attempts(signing& s) : s_(s) {}

  // run works on |threads| threads including the caller's; a thread that
  // cannot be started (no thread, no memory) leaves the work to the others.
  // With the two-thread root finding, threads go in pairs: T / 2 workers
  // whose root findings each run on two threads (plus one on its own for odd
  // T). An attempt then ends sooner and fewer attempts past the winner are
  // started and cancelled, but a pair finishes a root finding only 1.4-1.9x
  // faster than one thread, so it pays only where attempts alone waste many
  // (measured: from 8 threads).
  void run(unsigned threads) {
    const rootfind_pipe_mode mode = rootfind_pipelining();
    const bool paired = mode == RF_PIPE_ALWAYS || (mode == RF_PIPE_AUTO && threads >= kPairedFrom);
    const unsigned pairs = paired ? threads / 2 : 0;
    const unsigned workers = threads - pairs;
    std::vector<std::thread> helpers;
    try {
      helpers.reserve(workers - 1);
      for (unsigned t = 1; t < workers; t++)
        helpers.emplace_back([this, t, pairs] { work(t < pairs ? 2 : 1); });
    } catch (...) {
    }
    work(pairs > 0 ? 2 : 1);
    for (auto& h : helpers) h.join();
  }

  // finish takes the source back to the winner's mark, reports the
  // diagnostics of the attempts up to it and hands over its result.
  int finish() {
    if (broken_) return 0;
    const size_t shown = winner_ < 0 ? slots_.size() : static_cast<size_t>(winner_) + 1;
    for (size_t i = 0; i < shown; i++)
      if (!slots_[i].diag.empty()) zor_report(slots_[i].diag.c_str());
    if (winner_ < 0) return 0;
    const attempt& w = slots_[static_cast<size_t>(winner_)];
    prng_rewind_held(w.mark);
    std::memcpy(s_.salt, w.salt, sizeof s_.salt);
    std::memcpy(s_.x, w.x, sizeof s_.x);
    std::memcpy(s_.tails, w.tails, sizeof s_.tails);
    return 1;
  }

 private:
  void work(unsigned rootfind_threads) {
    rootfind_set_threads(rootfind_threads);
    work_attempts();
    rootfind_set_threads(1);
  }

  // work_attempts runs attempts until there is a winner or none is left. A
  // worker without the memory for its generator context or for a new
  // attempt takes none (the others go on); one that runs out of memory
  // inside an attempt ends the whole signature without a winner, so that no
  // other salt takes its place.
  void work_attempts() {
    if (!rng_thread_ready()) return;
    std::unique_lock<std::mutex> lock(m_);
    while (winner_ < 0 && !broken_ && slots_.size() < s_.max_tries) {
      attempt* a = nullptr;
      try {
        a = &slots_.emplace_back();
      } catch (...) {
        return;
      }
      prng_bytes_held(a->salt, ZOR_SALT_BYTES);
      a->mark = prng_mark_held();
      lock.unlock();
      int ok = 0;
      bool broke = false;
      try {
        rootfind_set_cancel(&a->cancel);
        zor_report_capture(&a->diag);
        ok = salted_attempt(a->x, a->tails, s_.sk, s_.digest, a->salt, s_.minus, s_.vinegar);
      } catch (...) {
        broke = true;
      }
      zor_report_capture(nullptr);
      rootfind_set_cancel(nullptr);
      lock.lock();
      a->st = ok ? attempt::state::succeeded : attempt::state::failed;
      if (broke) {
        broken_ = true;
        for (attempt& other : slots_) other.cancel.store(true, std::memory_order_relaxed);
        return;
      }
      decide();
    }
  }

  // decide moves past the attempts known to have failed; when the first
  // one not known to fail has succeeded, it is the winner.
  void decide() {
    while (settled_ < slots_.size() && slots_[settled_].st == attempt::state::failed) settled_++;
    if (settled_ == slots_.size() || slots_[settled_].st != attempt::state::succeeded) return;
    winner_ = static_cast<long>(settled_);
    for (size_t j = settled_ + 1; j < slots_.size(); j++)
      slots_[j].cancel.store(true, std::memory_order_relaxed);
  }

  signing& s_;
  std::mutex m_;
  std::deque<attempt> slots_;  // in draw order; a deque keeps references
  size_t settled_ = 0;         // attempts before this one all failed
  long winner_ = -1;
  bool broken_ = false;  // an attempt ran out of memory
};

// sign_parallel runs the attempts on |threads| threads; -1 (nothing drawn)
// when the selected source cannot be rewound.
int sign_parallel(signing& s, unsigned threads) {
  rng_guard lock;
  if (!prng_can_rewind_held()) return -1;
  prng_bytes_held(s.minus, ZOR_MINUS_BYTES);
  prng_bytes_held(s.vinegar, ZOR_VINEGAR_BYTES);
  prng_marks_begin_held();
  parallel_attempts job(s);
  job.run(std::min(threads, std::max(s.max_tries, 1u)));  // no idle workers
  const int ok = job.finish();
  prng_marks_end_held();
  return ok;
}

}  // namespace

int zor_sign_salt_tries(unsigned char* sig, const unsigned char* sk, const unsigned char* digest,
                        unsigned max_tries) {
  std::memset(sig, 0, ZOR_SIGNATURE_BYTES);
  // No memory for the generator's context: nothing can be drawn.
  if (!rng_thread_ready()) return 0;
  // A key without a leading central coefficient never yields a root.
  int can_sign = zor_sk_can_sign(sk);
  // Public: such a key fails every signature, which shows anyway.
  ct::declassify(&can_sign, sizeof can_sign);
  if (!can_sign) return 0;
  signing s{sk, digest, max_tries, {}, {}, {}, {}, {}};
  const unsigned threads = zor_thread_count();
  int ok = 0;
  try {
    ok = threads > 1 ? sign_parallel(s, threads) : -1;
    if (ok < 0) ok = sign_sequential(s);
  } catch (...) {  // out of memory on the way: no signature
    ok = 0;
  }
  if (ok) {
    std::memcpy(sig, s.x, ZOR_PUB_M_BYTES);
    pack_tails(sig + ZOR_PUB_M_BYTES, s.tails);
    std::memcpy(sig + ZOR_PUB_M_BYTES + ZOR_TAILS_BYTES, s.salt, ZOR_SALT_BYTES);
  }
  if (ok) ok = zor_sign_check(sig, sk, digest);  // nothing unchecked leaves the signer
  return ok;
}

int zor_sign_salt(unsigned char* sig, const unsigned char* sk, const unsigned char* digest) {
  return zor_sign_salt_tries(sig, sk, digest, ZOR_SIGN_TRIES);
}

int zor_sign(unsigned char* sig, const unsigned char* sk, const unsigned char* digest) {
  unsigned char link[ZOR_HASH_BYTES], d[ZOR_PUB_M_BYTES], x[ZOR_PUB_N_BYTES] = {0};
  std::memcpy(link, digest, ZOR_HASH_BYTES);
  unsigned pos = 0;
  uint64_t tails[2];
  int ok = 1;
  for (int stage = 0; stage < ZOR_REPEAT; stage++) {
    sha2_chain_byte(d, ZOR_PUB_M_BYTES, &pos, link);
    for (int i = 0; i < ZOR_PUB_M_BYTES; i++) d[i] ^= x[i];
    ok &= zor_secmap(x, sk, d) != 0;
    tails[stage] = load_le64(x + ZOR_PUB_M_BYTES);
  }
  std::memcpy(sig, x, ZOR_PUB_M_BYTES);
  pack_tails(sig + ZOR_PUB_M_BYTES, tails);
  return ok;
}

}  // namespace zor
