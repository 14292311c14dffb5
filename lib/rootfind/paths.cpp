// The root finder's entry points on the field path the CPU allows (see
// field_path.h), the per-thread test, cancel and thread settings the paths
// share, and the text form of a polynomial.
#include <atomic>
#include <cstdio>

#include "cpu.h"
#include "rootfind.h"
#include "rootfind/internal.h"

namespace zor {

// The functions each path source defines, in its own namespace.
#define ZOR_ROOTFIND_PATH(ns)                                                                     \
  namespace ns {                                                                                  \
  void gf2ext448_inv_sse(gf2ext448 out, const gf2ext448 a);                                       \
  void gf2ext448_product(gf2ext448 out, const gf2ext448 a, const gf2ext448 b);                    \
  void poly_eval(gf2ext448 out, const gf2ext448* poly, unsigned d, const gf2ext448 x);            \
  int poly_normalize(gf2ext448* dst, const gf2ext448* src, unsigned d);                           \
  int _get_deg1poly_gcd(gf2ext448 result[2], const gf2ext448* a, const gf2ext448* b, unsigned d); \
  int find_unique_root_sparse_poly(gf2ext448 root, const gf2ext448* coefficients,                 \
                                   const uint32_t* degrees, unsigned count);                      \
  void rf_prepare_operands(rf_work* w, const rf_schedule& s, const gf2ext448* p, rf_operands);    \
  int rf_frobenius(gf2ext448* r, const gf2ext448* p, const uint32_t* degrees, unsigned count,     \
                   unsigned threads, rf_grouping grouping);                                       \
  }
// Forwards each field and polynomial entry point to the accelerated namespace when the CPU has the
// needed instructions, else to soft, which every build declares. The settings below reach a root
// finding without passing through its arguments. Thread count, cancel flag and pending allocation
// failures belong to the calling thread, so they must be set on the thread that starts the root
// finding; the pipelining mode and run counter are shared by the process.
ZOR_ROOTFIND_PATH(soft)
#if defined(__x86_64__)
ZOR_ROOTFIND_PATH(pclmul)
#define ZOR_ON_PATH(call) (cpu_has(CPU_PCLMUL_AVX2) ? pclmul::call : soft::call)
#elif defined(__aarch64__)
ZOR_ROOTFIND_PATH(pmull)
#define ZOR_ON_PATH(call) (cpu_has(CPU_PMULL) ? pmull::call : soft::call)
#else
#define ZOR_ON_PATH(call) (soft::call)
#endif

void gf2ext448_inv_sse(gf2ext448 out, const gf2ext448 a) {
  ZOR_ON_PATH(gf2ext448_inv_sse(out, a));
}

// Tests the detected feature bits itself instead of using ZOR_ON_PATH, so a change to that macro
// does not reach this function.
void gf2ext448_product(gf2ext448 out, const gf2ext448 a, const gf2ext448 b) {
#if defined(__x86_64__)
  if (cpu_detected_features() & CPU_PCLMUL_AVX2) return pclmul::gf2ext448_product(out, a, b);
#elif defined(__aarch64__)
  if (cpu_detected_features() & CPU_PMULL) return pmull::gf2ext448_product(out, a, b);
#endif
  soft::gf2ext448_product(out, a, b);
}

void poly_eval(gf2ext448 out, const gf2ext448* poly, unsigned d, const gf2ext448 x) {
  ZOR_ON_PATH(poly_eval(out, poly, d, x));
}

// The leading coefficient src[d] must be nonzero, since the others are scaled by its inverse;
// dst[d] is then written as exactly 1.
int poly_normalize(gf2ext448* dst, const gf2ext448* src, unsigned d) {
  return ZOR_ON_PATH(poly_normalize(dst, src, d));
}

int _get_deg1poly_gcd(gf2ext448 result[2], const gf2ext448* a, const gf2ext448* b, unsigned d) {
  return ZOR_ON_PATH(_get_deg1poly_gcd(result, a, b, d));
}

int find_unique_root_sparse_poly(gf2ext448 root, const gf2ext448* coefficients,
                                 const uint32_t* degrees, unsigned count) {
  return ZOR_ON_PATH(find_unique_root_sparse_poly(root, coefficients, degrees, count));
}

void rf_prepare_operands(rf_work* w, const rf_schedule& s, const gf2ext448* p, rf_operands ops) {
  ZOR_ON_PATH(rf_prepare_operands(w, s, p, ops));
}

// On failure or cancellation the result is 0 and r is all zero.
int rf_frobenius(gf2ext448* r, const gf2ext448* p, const uint32_t* degrees, unsigned count,
                 unsigned threads, rf_grouping grouping) {
  return ZOR_ON_PATH(rf_frobenius(r, p, degrees, count, threads, grouping));
}

namespace {

thread_local unsigned t_fail_allocations = 0;
thread_local const std::atomic<bool>* t_cancel = nullptr;
thread_local unsigned t_threads = 1;
std::atomic<rootfind_pipe_mode> g_pipelining{RF_PIPE_AUTO};
std::atomic<unsigned long> g_pipelined{0};

}  // namespace

unsigned long rf_pipelined_count() {
  return g_pipelined.load(std::memory_order_relaxed);
}

// Called once the helper thread has started, so a run cancelled later still counts.
void rf_count_pipelined() {
  g_pipelined.fetch_add(1, std::memory_order_relaxed);
}

void rootfind_set_threads(unsigned n) {
  // The pipeline splits the squarings into even and odd ones, so more than two threads have no
  // work: 0 becomes 1 and 5 becomes 2.
  t_threads = n < 1 ? 1 : n > 2 ? 2 : n;
}

unsigned rf_thread_setting() {
  return t_threads;
}

void rootfind_set_pipelining(rootfind_pipe_mode mode) {
  g_pipelining.store(mode, std::memory_order_relaxed);
}

rootfind_pipe_mode rootfind_pipelining() {
  return g_pipelining.load(std::memory_order_relaxed);
}

// Only the pointer is kept, so the flag must outlive its use here; nullptr turns cancellation off.
void rootfind_set_cancel(const std::atomic<bool>* flag) {
  t_cancel = flag;
}

// A pipelined run reads this on the calling thread and hands the pointer to its helper, whose own
// t_cancel is null.
const std::atomic<bool>* rf_cancel_flag() {
  return t_cancel;
}

void rf_fail_allocations(unsigned n) {
  t_fail_allocations = n;
}

bool rf_take_allocation() {
  // Each refusal uses up one pending failure: after a setting of 2 the answers are false, false,
  // then true.
  if (t_fail_allocations == 0) return true;
  t_fail_allocations--;
  return false;
}

bool rf_cancelled() {
  // Relaxed is enough because the flag only asks for a stop and publishes no other data.
  return t_cancel && t_cancel->load(std::memory_order_relaxed);
}

void poly_fdump(FILE* fp, const gf2ext448* poly, unsigned d) {
  // This degree, -1 as unsigned, stands for a polynomial without coefficients and prints nothing.
  if (d == 0xffffffffu) return;
  // Counts down without an unsigned i passing below zero: d = 2 visits 2, 1, 0.
  for (unsigned i = d + 1; i-- > 0;) {
    if (i != d) std::fputc('+', fp);
    std::fprintf(fp, "[%2d][", static_cast<int>(RF_EB));
    for (size_t b = 0; b < RF_EB; b++) {
      std::fprintf(fp, "0x%02x,", poly[i][b]);
      if (b % 8 == 7) std::fputc(' ', fp);
    }
    std::fprintf(fp, "]X(%d)\n", static_cast<int>(i));
  }
}
}  // namespace zor
