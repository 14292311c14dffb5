// The unique root of the sparse central polynomial: X^(2^448) mod P by
// squarings on the selected kernel, then the gcd with X^(2^448) + X.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "ct.h"
#include "field_path.h"

ZOR_PATH_TARGET_PUSH

#include "rootfind.h"
#include "rootfind/internal.h"

namespace zor {

ZOR_PATH_BEGIN

namespace {

struct frobenius_state {
  rf_schedule sched;
  rf_work work;
  gf2ext448 u[RF_COEFFS];
  gf2ext448 v[RF_COEFFS];
};

// The second thread's share of a pipelined root finding. Squaring k reads
// x[k % 3] and writes x[(k + 1) % 3]: when a thread starts squaring k + 2,
// squaring k + 1 on the other thread still reads x[(k + 1) % 3], so three
// buffers are needed and enough.
struct pipe_state {
  rf_work work;
  gf2ext448 x[3][RF_COEFFS];
  rf_progress progress[2];        // of the even (0) and odd (1) squarings' thread
  std::atomic<bool> stop{false};  // a thread was cancelled: the other ends too
};

// Runs squarings first, first + 2, ... of the root finding; false when it
// stopped early.
bool run_squarings(pipe_state* ps, rf_work* w, const rf_schedule& sched, rf_square_fn square,
                   unsigned first, const std::atomic<bool>* cancel) {
  const unsigned self = first & 1;
  int base = 0;
  for (unsigned k = first; k < RF_SQUARINGS; k += 2) {
    if (ps->stop.load(std::memory_order_relaxed) ||
        (cancel && cancel->load(std::memory_order_relaxed))) {
      ps->stop.store(true, std::memory_order_relaxed);
      rf_publish_progress(ps->progress[self], RF_PROGRESS_ALL, true);
      return false;
    }
    const rf_pipe pipe{k ? &ps->progress[self ^ 1] : nullptr,
                       static_cast<int>(RF_COEFFS * ((k - 1) / 2)), &ps->progress[self], base};
    square(ps->x[(k + 1) % 3][0], ps->x[k % 3][0], w, sched, &pipe);
    base += static_cast<int>(RF_COEFFS);
  }
  // The other thread may have stopped while this one ran on stale input.
  return !ps->stop.load(std::memory_order_relaxed);
}

// The squarings on two threads: this one takes the even ones (the last,
// 438, among them), a helper the odd ones. False when no helper thread or
// memory could be had (nothing computed) or on cancellation.
bool frobenius_pipelined(gf2ext448* r, frobenius_state* st, rf_square_fn square, bool* ran) {
  *ran = false;
  ct::secret_block<pipe_state> block(rf_take_allocation());
  pipe_state* ps = block.get();
  if (!ps) return false;
  const unsigned used = st->sched.n + st->sched.sums;
  std::memcpy(ps->work.m, st->work.m, used * sizeof(rf_expanded));
  ps->x[0][RF_COEFFS - 1][0] = 1;  // X^512
  const std::atomic<bool>* cancel = rf_cancel_flag();
  bool helper_ok = false;
  std::thread helper;
  try {
    helper = std::thread(
        [&] { helper_ok = run_squarings(ps, &ps->work, st->sched, square, 1, cancel); });
  } catch (...) {  // no thread, or no memory for one
    return false;  // the caller squares alone
  }
  *ran = true;
  rf_count_pipelined();
  const bool ok = run_squarings(ps, &st->work, st->sched, square, 0, cancel);
  helper.join();
  if (!ok || !helper_ok) return false;
  std::memcpy(r, ps->x[RF_SQUARINGS % 3], RF_COEFFS * RF_EB);
  return true;
}

}  // namespace

void rf_prepare_operands(rf_work* w, const rf_schedule& s, const gf2ext448* p, rf_operands ops) {
  rf_expanded* m = w->m;
  for (unsigned j = 0; j < s.n; j++) {
    const gf448_v e = gf448_load(p[s.deg[j]]);
    if (ops == RF_OPERANDS_22)
      rf22_expand(&m[j], e);
    else
      rf_expand(&m[j], e);
  }
  for (unsigned j = 0; j < s.sums; j++) {  // expansion is linear
    rf_expanded& e = m[s.n + j];
    e = m[s.sum_m[j][0]];
    for (unsigned i = 1; i < s.sum_m_count[j]; i++)
      for (int k = 0; k < 24; k++) e.q[k] ^= m[s.sum_m[j][i]].q[k];
  }
  for (unsigned j = 0; j < s.low_sums; j++) {
    rf_expanded& e = w->low_m[j];
    e = m[s.low_sum[j][0]];
    for (unsigned i = 1; i < s.low_sum_count[j]; i++)
      for (int k = 0; k < 24; k++) e.q[k] ^= m[s.low_sum[j][i]].q[k];
  }
}

int rf_frobenius(gf2ext448* r, const gf2ext448* p, const uint32_t* degrees, unsigned count,
                 unsigned threads, rf_grouping grouping) {
  std::memset(r, 0, RF_COEFFS * RF_EB);
  // Cleared on release: the working data derives from the secret key.
  ct::secret_block<frobenius_state> block(rf_take_allocation());
  frobenius_state* st = block.get();
  if (!st) return 0;
  const rf_dispatch kernels = rf_kernels();
  if (grouping == RF_KERNEL_CHOICE) grouping = rf_kernel_grouping(kernels.square_id);
  rf_build_schedule(&st->sched, degrees, count, grouping);
  rf_count_run(RF_SLOT_SQUARE, kernels.square_id);
  rf_prepare_operands(&st->work, st->sched, p, rf_kernel_operands(kernels.square_id));
  if (threads >= 2) {
    bool ran = false;
    const bool ok = frobenius_pipelined(r, st, kernels.square, &ran);
    if (ran) {
      if (!ok) {
        std::memset(r, 0, RF_COEFFS * RF_EB);
        rf_count_cancel();  // a pipelined run stops only when cancelled
      }
      return ok;
    }
    if (rf_cancelled()) {  // else no helper: square alone
      rf_count_cancel();
      return 0;
    }
  }
  uint8_t* u = st->u[0];
  uint8_t* v = st->v[0];
  u[RF_EB * (RF_COEFFS - 1)] = 1;  // X^512
  for (unsigned i = 0; i < RF_SQUARINGS; i++) {
    if (rf_cancelled()) {
      rf_count_cancel();
      return 0;
    }
    kernels.square(v, u, &st->work, st->sched, nullptr);
    std::swap(u, v);
  }
  std::memcpy(r, u, RF_COEFFS * RF_EB);
  return 1;
}

int find_unique_root_sparse_poly(gf2ext448 root, const gf2ext448* coefficients,
                                 const uint32_t* degrees, unsigned count) {
  std::memset(root, 0, RF_EB);
  // The format is public; a violation is a failed attempt with root 0.
  if (count < 1 || count > RF_DEG + 1 || degrees[count - 1] != RF_DEG) return 0;
  for (unsigned j = 0; j + 1 < count; j++)
    if (degrees[j] >= RF_DEG) return 0;

  struct state {
    gf2ext448 p[RF_DEG + 1];  // monic P, dense
    gf2ext448 r[RF_COEFFS];   // X^(2^448) + X mod P
    gf2ext448 a[RF_COEFFS];   // R[512] P + X R, formal degree 512
    gf2ext448 g[2];
    gf2ext448 inv;
  };
  ct::secret_block<state> block(rf_take_allocation());
  state* st = block.get();
  if (!st) return 0;

  gf2ext448_inv_sse(st->inv, coefficients[count - 1]);
  const gf448_fixed fi = gf448_prepare(gf448_load(st->inv));
  for (unsigned j = 0; j + 1 < count; j++) {
    uint8_t* pd = st->p[degrees[j]];
    gf448_store(pd, gf448_xor(gf448_load(pd), rf_mul_fixed(gf448_load(coefficients[j]), fi)));
  }
  st->p[RF_DEG][0] = 1;

  if (!rf_frobenius(st->r, st->p, degrees, count - 1, rf_thread_setting())) return 0;
  st->r[1][0] ^= 1;

  const gf448_fixed fr = gf448_prepare(gf448_load(st->r[RF_COEFFS - 1]));
  gf448_store(st->a[0], rf_mul_fixed(gf448_load(st->p[0]), fr));
  for (unsigned k = 1; k < RF_COEFFS; k++) {
    gf448_wide w;
    gf448_mul_wide(&w, gf448_load(st->p[k]), fr);
    rf_wide_add(&w, gf448_load(st->r[k - 1]));
    gf448_store(st->a[k], gf448_reduce(w));
  }

  const int ok = _get_deg1poly_gcd(st->g, st->a, st->r, RF_COEFFS - 1);
  gf2ext448_inv_sse(st->inv, st->g[1]);
  gf2ext448_mul(root, st->g[0], st->inv);
  return ok;
}

ZOR_PATH_END

}  // namespace zor

ZOR_PATH_TARGET_POP
