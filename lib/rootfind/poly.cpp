// Dense polynomials over GF(2^448): evaluation, normalisation, text form.
#include <cstring>

#include "ct.h"
#include "rootfind.h"
#include "rootfind/internal.h"

namespace zor {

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

void poly_fdump(FILE* fp, const gf2ext448* poly, unsigned d) {
  if (d == 0xffffffffu) return;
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
