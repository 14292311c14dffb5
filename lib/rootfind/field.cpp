// Field inversion by a fixed addition chain.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "field_path.h"

ZOR_PATH_TARGET_PUSH

#include "rootfind.h"
#include "rootfind/internal.h"

namespace zor {

ZOR_PATH_BEGIN

namespace {

// Raises x to the power 2^n; n = 0 returns x unchanged.
gf448_v squ_n(gf448_v x, int n) {
  for (int i = 0; i < n; i++) x = gf448_squ_v(x);
  return x;
}

}  // namespace

void gf2ext448_product(gf2ext448 out, const gf2ext448 a, const gf2ext448 b) {
  gf2ext448_mul(out, a, b);
}

// Computes a^(2^448 - 2), the inverse of a non-zero a; zero gives zero. Below, bk stands for
// a^(2^k - 1).
void gf2ext448_inv_sse(gf2ext448 out, const gf2ext448 a) {
  const gf448_v b1 = gf448_load(a);
  // Squaring bm n times and multiplying by bn gives b(m+n): here a^2 * a = a^3.
  const gf448_v b2 = gf448_mul_v(squ_n(b1, 1), b1);
  const gf448_v b4 = gf448_mul_v(squ_n(b2, 2), b2);
  const gf448_v b8 = gf448_mul_v(squ_n(b4, 4), b4);
  const gf448_fixed f8 = gf448_prepare(b8);
  gf448_v b = b8;
  for (int i = 54; i > 0; i--) b = rf_mul_fixed(squ_n(b, 8), f8);  // b8 -> b440
  // The tail takes 440 to 444, 446 and 447; the final squaring doubles 2^447 - 1.
  b = gf448_mul_v(squ_n(b, 4), b4);
  b = gf448_mul_v(squ_n(b, 2), b2);
  b = gf448_mul_v(squ_n(b, 1), b1);
  gf448_store(out, squ_n(b, 1));
}

ZOR_PATH_END

}  // namespace zor

ZOR_PATH_TARGET_POP
