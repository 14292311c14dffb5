// The central map F(X; v), a 48-term polynomial over GF(2^448) whose low
// coefficients depend on 28 vinegar bits, and the secret map T(F(S(x))).
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "bytes.h"
#include "ct.h"
#include "field_path.h"
#include "gfext_iso_448.h"
#include "params.h"

ZOR_PATH_TARGET_PUSH

#include "gf2ext448.h"
#include "trapdoor/internal.h"
#include "zor.h"

namespace zor {

namespace zor_detail {

ZOR_PATH_BEGIN

// build_coeffs sets the 48 coefficients of F(.; v), converted to polynomial
// form, from the central-polynomial fields of |key| and the vinegar bits.
void build_coeffs(gf2ext448* c, const uint8_t* key, uint32_t vin) {
  gf448_v t[kTerms];
  t[0] = v_zero();
  t[1] = v_zero();
  for (unsigned e = 2; e < kTerms; e++) t[e] = gf448_load(f_fixed(key, e - 2));
  for (unsigned e = 1; e <= kLin; e++)
    for (unsigned r = 0; r < kVin; r++)
      v_xor_masked(t[e], gf448_load(f_vlin(key, e - 1, r)), ct::mask64(vin >> r));
  for (unsigned k = 0; k < kVin; k++)
    for (unsigned l = 0; l <= k; l++)
      v_xor_masked(t[0], gf448_load(f_vquad(key, vquad_index(k, l))),
                   ct::mask64((vin >> k) & (vin >> l)));
  uint8_t tower[kFe];
  for (unsigned e = 0; e < kTerms; e++) {
    gf448_store(tower, t[e]);
    gf_from_tower(c[e], tower);
  }
  ct::secure_zero(t, sizeof t);
  ct::secure_zero(tower, sizeof tower);
}

// _cpoly_eval sets |out| (tower form) to sum c_e X^(exponent of e), X being
// the tower-form |in| converted to polynomial form. 9 squarings, 84 products.
void _cpoly_eval(uint8_t* out, const gf2ext448* c, const uint8_t* in) {
  uint8_t buf[kFe];
  gf_from_tower(buf, in);
  gf448_v p[kLin];
  p[0] = gf448_load(buf);
  for (unsigned k = 1; k < kLin; k++) p[k] = gf448_squ_v(p[k - 1]);
  // Products are summed unreduced and reduced once: the reduction is linear.
  gf448_wide acc;
  gf448_mul_wide(&acc, p[0], gf448_prepare(gf448_load(c[1])));
  for (unsigned k = 1; k < kLin; k++)
    gf448_mul_acc(&acc, p[k], gf448_prepare(gf448_load(c[k + 1])));
  for (unsigned q = 0; q < kQuad; q++) {
    const gf448_v xy = gf448_mul_v(p[kQt.a[q]], p[kQt.b[q]]);
    gf448_mul_acc(&acc, xy, gf448_prepare(gf448_load(c[kLin + 1 + q])));
  }
  const gf448_v y = gf448_xor(gf448_reduce(acc), gf448_load(c[0]));
  gf448_store(buf, y);
  gf_to_tower(out, buf);
  ct::secure_zero(buf, sizeof buf);
  ct::secure_zero(p, sizeof p);
  ct::secure_zero(&acc, sizeof acc);
}

ZOR_PATH_END

}  // namespace zor_detail

ZOR_PATH_BEGIN

using namespace zor_detail;

void zor_central_map(uint8_t* out, const uint8_t* key, const uint8_t* in) {
  gf2ext448 c[kTerms];
  build_coeffs(c, key, load_le32(in + kFe));
  _cpoly_eval(out, c, in);
  ct::secure_zero(c, sizeof c);
}

void zor_pubmap_seckey(uint8_t* out, const uint8_t* fk, const uint8_t* x) {
  uint8_t w[kSrow], y[kFe];
  mat_apply<kSrow>(w, fk + ZOR_SK_S_MAT, kSn, x);
  for (unsigned b = 0; b < kSrow; b++) w[b] ^= fk[ZOR_SK_S_VEC + b];
  zor_central_map(y, fk, w);
  mat_apply<kTrow>(out, fk + ZOR_SK_T_MAT, kTn, y);
  for (unsigned b = 0; b < kTrow; b++) out[b] ^= fk[ZOR_SK_T_VEC + b];
  ct::secure_zero(w, sizeof w);
  ct::secure_zero(y, sizeof y);
}

ZOR_PATH_END

}  // namespace zor

ZOR_PATH_TARGET_POP
