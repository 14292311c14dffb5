// The fixed-schedule gcd of two polynomials, testing for a degree-1 result.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "bytes.h"
#include "ct.h"
#include "field_path.h"

ZOR_PATH_TARGET_PUSH

#include "rootfind.h"
#include "rootfind/internal.h"

namespace zor {

ZOR_PATH_BEGIN

namespace {

constexpr unsigned GCD_MAX = 519;  // working copies hold 520 coefficients

uint64_t nonzero_bit(const uint8_t* c) {
  uint64_t o = 0;
  for (int i = 0; i < 7; i++) o |= load_le64(c + 8 * i);
  return ct::value_barrier((o | (0 - o)) >> 63);
}

}  // namespace

int _get_deg1poly_gcd(gf2ext448 result[2], const gf2ext448* a_in, const gf2ext448* b_in,
                      unsigned d) {
  if (d < 2 || d > GCD_MAX) {
    std::memset(result[0], 0, 2 * RF_EB);
    return 0;
  }
  gf2ext448 A[GCD_MAX + 1], B[GCD_MAX + 1];
  std::memcpy(A, a_in, (d + 1) * RF_EB);
  std::memcpy(B, b_in, (d + 1) * RF_EB);
  // A pass r >= 2 does both eliminations in one sweep. With a = A[r],
  // b = B[r], the second step's factors are b2 = a b (B[r] after scaling) and
  // a2 = b A[r-1] + a B[r-1] (A[r-1] after the first elimination), so
  //   A[k] <- b2 (b A[k] + a B[k]) = beta A[k] + gamma B[k]     (k < r)
  //   B[k] <- a2 (a B[k]) + A[k-1] = alpha B[k] + A_new[k-1]   (k <= r)
  // and A[r] <- b A[r] + a B[r]: the same field values as the two steps.
  const rf_dispatch kernels = rf_kernels();
  rf_count_run(RF_SLOT_GCD_SWEEP, kernels.gcd_sweep_id);
  for (unsigned r = d; r >= 2; r--) {
    const gf448_v a = gf448_load(A[r]), b = gf448_load(B[r]);
    const gf448_fixed fa = gf448_prepare(a), fb = gf448_prepare(b);
    const gf448_v b2 = rf_mul_fixed(b, fa);
    gf448_wide w;
    gf448_mul_wide(&w, gf448_load(A[r - 1]), fb);
    gf448_mul_acc(&w, gf448_load(B[r - 1]), fa);
    const gf448_v a2 = gf448_reduce(w);
    const gf448_fixed f[3] = {gf448_prepare(rf_mul_fixed(b2, fb)),
                              gf448_prepare(rf_mul_fixed(b2, fa)),
                              gf448_prepare(rf_mul_fixed(a2, fa))};  // beta, gamma, alpha
    gf448_mul_wide(&w, gf448_load(A[r]), fb);
    gf448_mul_acc(&w, gf448_load(B[r]), fa);
    gf448_store(A[r], gf448_reduce(w));
    const gf448_v prev = kernels.gcd_sweep(A, B, r, f);
    gf448_mul_wide(&w, gf448_load(B[r]), f[2]);
    rf_wide_add(&w, prev);
    gf448_store(B[r], gf448_reduce(w));
  }
  // The last pass (r = 1) has the first elimination only.
  {
    const gf448_fixed fa = gf448_prepare(gf448_load(A[1]));
    const gf448_fixed fb = gf448_prepare(gf448_load(B[1]));
    for (unsigned k = 0; k <= 1; k++) {
      const gf448_v bk = rf_mul_fixed(gf448_load(B[k]), fa);
      gf448_store(B[k], bk);
      gf448_wide w;
      gf448_mul_wide(&w, gf448_load(A[k]), fb);
      rf_wide_add(&w, bk);
      gf448_store(A[k], gf448_reduce(w));
    }
  }
  std::memcpy(result[0], B[0], RF_EB);
  std::memcpy(result[1], B[1], RF_EB);
  // B[2] needs no test: pass 2 leaves it alpha b + A_new[1] = a2 a b + b2 a2
  // with b2 = a b, which is zero for every a, b (the field is commutative),
  // and pass 1 does not touch it.
  const uint64_t ok =
      (nonzero_bit(A[0]) ^ 1) & (nonzero_bit(A[1]) ^ 1) & nonzero_bit(B[1]) & nonzero_bit(B[0]);
  ct::secure_zero(A, (d + 1) * RF_EB);
  ct::secure_zero(B, (d + 1) * RF_EB);
  return static_cast<int>(ok);
}

ZOR_PATH_END

}  // namespace zor

ZOR_PATH_TARGET_POP
