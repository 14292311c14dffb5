// Inversion of the secret map: the target with the removed bits through
// T^-1, the unique root of F(X; v) = z for a chosen vinegar value, and the
// solution through S^-1.
#include <cstdio>
#include <cstring>

#include "ct.h"
#include "entropy.h"
#include "gf2ext448.h"
#include "gfext_iso_448.h"
#include "report.h"
#include "rootfind.h"
#include "trapdoor/internal.h"
#include "zor.h"

namespace zor {

using namespace zor_detail;

namespace {

// Term 0 is the constant, terms 1 to kLin the powers X^(2^(e-1)), and the rest products of two
// such powers taken from kQt. Term 4 gives exponent 8.
constexpr uint32_t term_exponent(unsigned e) {
  if (e == 0) return 0;
  if (e <= kLin) return 1u << (e - 1);
  return (1u << kQt.a[e - 1 - kLin]) + (1u << kQt.b[e - 1 - kLin]);
}

// The terms in ascending exponent order, as the root finder takes them.
struct SparseOrder {
  uint8_t term[kTerms];
  uint32_t exponent[kTerms];
};

// For each power 2^t the linear term comes first, then its sums with smaller powers, so exponents
// rise without a sort: terms 0, 1, 2, 11, 3, 12, 13 have exponents 0, 1, 2, 3, 4, 5, 6. At t = 9
// the degree bound admits only j = 0, which is 512 + 1 = 513.
constexpr SparseOrder make_sparse_order() {
  SparseOrder s{};
  unsigned p = 0;
  s.term[p++] = 0;
  s.term[p++] = 1;
  for (unsigned t = 1; t <= 9; t++) {
    s.term[p++] = static_cast<uint8_t>(t + 1);
    for (unsigned j = 0; j < t; j++)
      if ((1u << t) + (1u << j) <= ZOR_DEGREE)
        s.term[p++] = static_cast<uint8_t>(11 + t * (t - 1) / 2 + j);
  }
  for (unsigned i = 0; i < kTerms; i++) s.exponent[i] = term_exponent(s.term[i]);
  return s;
}
constexpr SparseOrder kSparse = make_sparse_order();
static_assert(kSparse.exponent[kTerms - 1] == ZOR_DEGREE, "leading term last");
static_assert(kSparse.term[kTerms - 1] == kTerms - 1, "X^513 is the last term");

// t_inverse sets |z| to ((t || m) + c_T) M_T^-1.
void t_inverse(uint8_t* z, const uint8_t* sk, const uint8_t* t, const uint8_t* m) {
  uint8_t y[kTrow];
  const uint8_t* tv = sk + ZOR_SK_T_VEC;
  for (unsigned b = 0; b < kPkEntry; b++) y[b] = t[b] ^ tv[b];
  for (unsigned b = kPkEntry; b < kTrow; b++) y[b] = m[b - kPkEntry] ^ tv[b];
  // The secret key already stores the inverse matrix, so undoing T takes one product, after the
  // constant has been removed.
  mat_apply<kTrow>(z, sk + ZOR_SK_T_MAT, kTn, y);
  ct::secure_zero(y, sizeof y);
}

// s_inverse sets |x| to (w + c_S) M_S^-1 over bits 0..475 of w + c_S.
void s_inverse(uint8_t* x, const uint8_t* sk, const uint8_t* w) {
  uint8_t u[kSrow];
  const uint8_t* sv = sk + ZOR_SK_S_VEC;
  for (unsigned b = 0; b < kSrow; b++) u[b] = w[b] ^ sv[b];
  mat_apply<kSrow>(x, sk + ZOR_SK_S_MAT, kSn, u);
  ct::secure_zero(u, sizeof u);
}

}  // namespace

// Returns 0 when |out| holds a verified root followed by the vinegar bytes; other values mean
// failure. |z| and the root in |out| are in tower form, while the root finder works in polynomial
// form.
int zor_ivs_central_map(uint8_t* out, const uint8_t* sk, const uint8_t* z, const uint8_t* vinegar) {
  gf2ext448 c[kTerms], list[kTerms], root;
  uint8_t buf[kFe], check[kFe];
  build_coeffs(c, sk, load_le32(vinegar));
  gf_from_tower(buf, z);
  // Addition is exclusive-or, so with z folded into the constant term the roots of the polynomial
  // are the solutions of F(X; v) = z.
  gf2ext448_add(c[0], c[0], buf);
  // The list must line up with kSparse.exponent: position 3 takes c[11], the coefficient of X^3.
  for (unsigned p = 0; p < kTerms; p++) std::memcpy(list[p], c[kSparse.term[p]], kFe);
  std::memset(root, 0, sizeof root);
  int s = find_unique_root_sparse_poly(root, list, kSparse.exponent, kTerms);
  gf_to_tower(out, root);
  std::memcpy(out + kFe, vinegar, ZOR_VINEGAR_BYTES);
  // c[0] still contains z, so the result is F(root; v) + z and is zero exactly for a solution.
  _cpoly_eval(check, c, out);
  uint8_t nz = 0;
  for (unsigned b = 0; b < kFe; b++) nz |= check[b];
  ct::declassify(&s, sizeof s);  // success of an inversion is public
  ct::declassify(&nz, sizeof nz);
  ct::secure_zero(c, sizeof c);
  ct::secure_zero(list, sizeof list);
  ct::secure_zero(root, sizeof root);
  ct::secure_zero(buf, sizeof buf);
  ct::secure_zero(check, sizeof check);
  if (s == 1) {
    if (nz == 0) return 0;
    zor_report("ret succ but not zero.!!!!\n");
    return 999;
  }
  if (nz != 0) return -1;
  zor_report("ret !succ but zero.!!!!\n");
  return 0;
}

int InvHFEv_(uint8_t* x, const uint8_t* sk, const uint8_t* t, const uint8_t* m,
             const uint8_t* vinegar) {
  // On failure |x| stays all zero, since s_inverse then does not run.
  std::memset(x, 0, kSrow);
  uint8_t z[kFe], w[kSrow];
  t_inverse(z, sk, t, m);
  const int r = zor_ivs_central_map(w, sk, z, vinegar);
  if (r == 0) s_inverse(x, sk, w);
  ct::secure_zero(z, sizeof z);
  ct::secure_zero(w, sizeof w);
  return r == 0;
}

// The removed bits |m| are drawn once, so z is fixed and each attempt changes just the vinegar.
// Returns 1 on success and 0 when the attempts run out.
int zor_secmap(uint8_t* x, const uint8_t* sk, const uint8_t* t) {
  uint8_t m[ZOR_MINUS_BYTES], vinegar[ZOR_VINEGAR_BYTES], z[kFe], w[kSrow];
  prng_bytes(m, ZOR_MINUS_BYTES);
  t_inverse(z, sk, t, m);
  int ok = 0;
  for (unsigned attempt = 0; attempt < ZOR_SECMAP_TRIES && !ok; attempt++) {
    prng_bytes(vinegar, ZOR_VINEGAR_BYTES);
    ok = zor_ivs_central_map(w, sk, z, vinegar) == 0;
  }
  // This runs even after the last attempt failed, so |x| is a solution only if the result is 1.
  s_inverse(x, sk, w);
  ct::secure_zero(m, sizeof m);
  ct::secure_zero(vinegar, sizeof vinegar);
  ct::secure_zero(z, sizeof z);
  ct::secure_zero(w, sizeof w);
  return ok;
}

// A zero leading coefficient would drop the degree below the ZOR_DEGREE that the root finder's
// exponent list ends with. The bytes are ORed together without an early exit.
int zor_sk_can_sign(const uint8_t* sk) {
  const uint8_t* lead = f_fixed(sk, kTerms - 3);  // coefficient of X^513
  uint8_t acc = 0;
  for (unsigned b = 0; b < kFe; b++) acc |= lead[b];
  return acc != 0;
}

}  // namespace zor
