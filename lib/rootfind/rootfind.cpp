// The unique root of the sparse central polynomial: X^(2^448) mod P by
// squarings on the selected kernel, then the gcd with X^(2^448) + X.
#include "rootfind.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "ct.h"
#include "rootfind/internal.h"

namespace zor {

namespace {

thread_local unsigned t_fail_allocations = 0;
thread_local const std::atomic<bool>* t_cancel = nullptr;

bool take_allocation() {
  if (t_fail_allocations == 0) return true;
  t_fail_allocations--;
  return false;
}

bool cancelled() {
  return t_cancel && t_cancel->load(std::memory_order_relaxed);
}

struct frobenius_state {
  rf_schedule sched;
  rf_work work;
  gf2ext448 u[RF_COEFFS];
  gf2ext448 v[RF_COEFFS];
};

}  // namespace

void rootfind_set_cancel(const std::atomic<bool>* flag) {
  t_cancel = flag;
}

void rf_fail_allocations(unsigned n) {
  t_fail_allocations = n;
}

void rf_prepare_operands(rf_work* w, const rf_schedule& s, const gf2ext448* p) {
  rf_expanded* m = w->m;
  for (unsigned j = 0; j < s.n; j++) rf_expand(&m[j], gf448_load(p[s.deg[j]]));
  for (unsigned j = 0; j < s.pairs; j++)  // expansion is linear
    for (int k = 0; k < 24; k++) m[s.n + j].q[k] = m[s.pair_m[j][0]].q[k] ^ m[s.pair_m[j][1]].q[k];
}

int rf_frobenius(gf2ext448* r, const gf2ext448* p, const uint32_t* degrees, unsigned count) {
  std::memset(r, 0, RF_COEFFS * RF_EB);
  // Cleared on release: the working data derives from the secret key.
  ct::secret_block<frobenius_state> block(take_allocation());
  frobenius_state* st = block.get();
  if (!st) return 0;
  rf_build_schedule(&st->sched, degrees, count);
  const rf_dispatch kernels = rf_kernels();
  rf_count_run(RF_SLOT_SQUARE, kernels.square_id);
  rf_prepare_operands(&st->work, st->sched, p);
  uint8_t* u = st->u[0];
  uint8_t* v = st->v[0];
  u[RF_EB * (RF_COEFFS - 1)] = 1;  // X^512
  for (unsigned i = 0; i < RF_SQUARINGS; i++) {
    if (cancelled()) {
      rf_count_cancel();
      return 0;
    }
    kernels.square(v, u, &st->work, st->sched);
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
  ct::secret_block<state> block(take_allocation());
  state* st = block.get();
  if (!st) return 0;

  gf2ext448_inv_sse(st->inv, coefficients[count - 1]);
  const gf448_fixed fi = gf448_prepare(gf448_load(st->inv));
  for (unsigned j = 0; j + 1 < count; j++) {
    uint8_t* pd = st->p[degrees[j]];
    gf448_store(pd, gf448_xor(gf448_load(pd), rf_mul_fixed(gf448_load(coefficients[j]), fi)));
  }
  st->p[RF_DEG][0] = 1;

  if (!rf_frobenius(st->r, st->p, degrees, count - 1)) return 0;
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

}  // namespace zor
