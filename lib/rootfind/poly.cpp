// Dense polynomials over GF(2^448): evaluation and normalisation.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

void poly_eval(gf2ext448 out, const gf2ext448* poly, unsigned d, const gf2ext448 x) {
  // The powers x^i are made one step ahead of their use (x fixed, prepared
  // once) and the terms summed unreduced.
  const gf448_v xv = gf448_load(x);
  const gf448_fixed fx = gf448_prepare(xv);
  gf448_wide acc;
  gf448_wide_zero(&acc);
  gf448_v pw = xv;
  for (unsigned i = 1; i <= d; i++) {
    gf448_mul_acc(&acc, gf448_load(poly[i]), gf448_prepare(pw));
    if (i < d) pw = rf_mul_fixed(pw, fx);
  }
  rf_wide_add(&acc, gf448_load(poly[0]));
  gf448_store(out, gf448_reduce(acc));
}

int poly_normalize(gf2ext448* dst, const gf2ext448* src, unsigned d) {
  gf2ext448 inv;
  gf2ext448_inv_sse(inv, src[d]);
  const gf448_fixed f = gf448_prepare(gf448_load(inv));
  for (unsigned i = 0; i < d; i++) gf448_store(dst[i], rf_mul_fixed(gf448_load(src[i]), f));
  std::memset(dst[d], 0, RF_EB);
  dst[d][0] = 1;
  ct::secure_zero(inv, sizeof inv);
  return 0;
}

ZOR_PATH_END

}  // namespace zor

ZOR_PATH_TARGET_POP
