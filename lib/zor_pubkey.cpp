// Public key derivation: the constant and linear entries from the secret map
// at 0 and at the unit vectors, every cross entry from the polar form of F
// at two rows of S, all pushed through the public columns of T.
#include <immintrin.h>

#include <cstring>
#include <memory>
#include <vector>

#include "ct.h"
#include "gf2ext448.h"
#include "gfext_iso_448.h"
#include "zor.h"
#include "zor_internal.h"

using namespace zor_detail;

namespace {

// A forward key with everything that is linear converted once: the central
// coefficients in polynomial form, the X part of every S row in polynomial
// form with its powers X^(2^a), and G = (polynomial to tower form) then T
// restricted to its 416 public columns.
struct Expanded {
  gf448_fixed quad[kQuad];         // coefficients of X^(2^a + 2^b), prepared
  gf448_v lin_fixed[kLin];         // fixed part of the X^(2^k) coefficients
  gf448_v lin[kLin][kVin];         // vinegar part of the X^(2^k) coefficients
  gf448_fixed lin_p[kLin][kVin];   // the same, prepared
  gf448_v vq[kVquad];              // v_k v_l part of the constant coefficient
  gf448_v xpow[kSn][kLin];         // (X part of S row i)^(2^a)
  uint32_t vin[kSn];               // vinegar part of S row i
  gf448_v c_x;                     // X part of c_S
  uint32_t c_v;                    // vinegar part of c_S
  alignas(32) uint8_t g[kTn][64];  // 52 bytes used per row
  uint8_t c_t[kPkEntry];
};

gf448_v load_from_tower(const uint8_t* tower) {
  uint8_t buf[kFe];
  gf_from_tower(buf, tower);
  const gf448_v r = gf448_load(buf);
  ct::secure_zero(buf, sizeof buf);
  return r;
}

void expand_key(Expanded& x, const uint8_t* fk) {
  for (unsigned q = 0; q < kQuad; q++)
    x.quad[q] = gf448_prepare(load_from_tower(f_fixed(fk, kLin - 1 + q)));
  x.lin_fixed[0] = v_zero();  // X^1 has no fixed part
  for (unsigned k = 1; k < kLin; k++) x.lin_fixed[k] = load_from_tower(f_fixed(fk, k - 1));
  for (unsigned k = 0; k < kLin; k++)
    for (unsigned r = 0; r < kVin; r++) {
      x.lin[k][r] = load_from_tower(f_vlin(fk, k, r));
      x.lin_p[k][r] = gf448_prepare(x.lin[k][r]);
    }
  for (unsigned j = 0; j < kVquad; j++) x.vq[j] = load_from_tower(f_vquad(fk, j));
  for (unsigned i = 0; i < kSn; i++) {
    const uint8_t* row = fk + ZOR_SK_S_MAT + kSrow * i;
    x.xpow[i][0] = load_from_tower(row);
    for (unsigned a = 1; a < kLin; a++) x.xpow[i][a] = gf448_squ_v(x.xpow[i][a - 1]);
    x.vin[i] = load_le32(row + kFe) & kVinMask;
  }
  x.c_x = load_from_tower(fk + ZOR_SK_S_VEC);
  x.c_v = load_le32(fk + ZOR_SK_S_VEC + kFe) & kVinMask;
  uint8_t row[kTrow];
  for (unsigned k = 0; k < kTn; k++) {
    mat_apply<kTrow>(row, fk + ZOR_SK_T_MAT, kTn, gf2448to25656[k]);
    std::memset(x.g[k], 0, 64);
    std::memcpy(x.g[k], row, kPkEntry);
  }
  ct::secure_zero(row, sizeof row);
  std::memcpy(x.c_t, fk + ZOR_SK_T_VEC, kPkEntry);
}

// apply_g sets the 52 bytes of out[p] to G(y[p]) for N values at once, so
// that each row of G is loaded once for all of them: 448 masked row
// additions per value, the masks taken from the sign bits of the doubled
// words of y.
template <unsigned N>
void apply_g(uint8_t* const* out, const uint8_t (*g)[64], const gf448_v* y) {
  uint64_t w[N][8];
  for (unsigned p = 0; p < N; p++) gf448_store(reinterpret_cast<uint8_t*>(w[p]), y[p]);
  const __m256i zero = _mm256_setzero_si256();
  __m256i a0[N], a1[N];
  for (unsigned p = 0; p < N; p++) a0[p] = a1[p] = zero;
  for (unsigned q = 0; q < 7; q++) {
    __m256i t[N];
    for (unsigned p = 0; p < N; p++) t[p] = _mm256_set1_epi64x(static_cast<long long>(w[p][q]));
    const uint8_t* top = g[64 * q + 63];
    // Bit 63 - s of the word sits in the sign bit after s doublings.
    for (unsigned s = 0; s < 64; s++) {
      const uint8_t* row = top - 64 * s;
      const __m256i r0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(row));
      const __m256i r1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(row + 32));
      for (unsigned p = 0; p < N; p++) {
        const __m256i m = _mm256_cmpgt_epi64(zero, t[p]);
        a0[p] = _mm256_xor_si256(a0[p], _mm256_and_si256(r0, m));
        a1[p] = _mm256_xor_si256(a1[p], _mm256_and_si256(r1, m));
        t[p] = _mm256_add_epi64(t[p], t[p]);
      }
    }
  }
  for (unsigned p = 0; p < N; p++) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[p]), a0[p]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out[p] + 32), _mm256_castsi256_si128(a1[p]));
    const uint32_t tail = static_cast<uint32_t>(_mm256_extract_epi32(a1[p], 4));
    std::memcpy(out[p] + 48, &tail, 4);
  }
  ct::secure_zero(w, sizeof w);
}

// eval_point sets |out| to bytes 0..51 of T(F(X; v)) for X in polynomial
// form, through the converted coefficients.
void eval_point(uint8_t* out, const Expanded& x, const gf448_v& xv, uint32_t v) {
  gf448_v p[kLin];
  p[0] = xv;
  for (unsigned k = 1; k < kLin; k++) p[k] = gf448_squ_v(p[k - 1]);
  gf448_wide acc;
  gf448_wide_zero(&acc);
  for (unsigned k = 0; k < kLin; k++) {
    gf448_v c = x.lin_fixed[k];
    for (unsigned r = 0; r < kVin; r++) v_xor_masked(c, x.lin[k][r], ct::mask64(v >> r));
    gf448_mul_acc(&acc, p[k], gf448_prepare(c));
  }
  for (unsigned q = 0; q < kQuad; q++)
    gf448_mul_acc(&acc, gf448_mul_v(p[kQt.a[q]], p[kQt.b[q]]), x.quad[q]);
  gf448_v y = gf448_reduce(acc);
  for (unsigned k = 0; k < kVin; k++)
    for (unsigned l = 0; l <= k; l++)
      v_xor_masked(y, x.vq[vquad_index(k, l)], ct::mask64((v >> k) & (v >> l)));
  apply_g<1>(&out, x.g, &y);
  for (unsigned b = 0; b < kPkEntry; b++) out[b] ^= x.c_t[b];
  ct::secure_zero(p, sizeof p);
  ct::secure_zero(&y, sizeof y);
}

// Per-column data of the cross terms of column j: the polar form of F at
// (s_i, s_j) is  sum_a X_i^(2^a) * d[a]  +  sum_r v_i[r] * e[r], where
//   d[a] = sum_{b ~ a} C_ab X_j^(2^b) + sum_r v_j[r] L_ar,
//   e[r] = sum_a L_ar X_j^(2^a) + sum_{k != r} Q_{rk} v_j[k].
struct Column {
  gf448_fixed d[kLin];
  gf448_v e[kVin];
};

void prepare_column(Column& col, const Expanded& x, unsigned j) {
  const gf448_v* xj = x.xpow[j];
  const uint32_t vj = x.vin[j];
  gf448_wide dw[kLin];
  for (auto& w : dw) gf448_wide_zero(&w);
  for (unsigned q = 0; q < kQuad; q++) {
    gf448_mul_acc(&dw[kQt.a[q]], xj[kQt.b[q]], x.quad[q]);
    gf448_mul_acc(&dw[kQt.b[q]], xj[kQt.a[q]], x.quad[q]);
  }
  for (unsigned a = 0; a < kLin; a++) {
    gf448_v d = gf448_reduce(dw[a]);
    for (unsigned r = 0; r < kVin; r++) v_xor_masked(d, x.lin[a][r], ct::mask64(vj >> r));
    col.d[a] = gf448_prepare(d);
  }
  for (unsigned r = 0; r < kVin; r++) {
    gf448_wide ew;
    gf448_mul_wide(&ew, xj[0], x.lin_p[0][r]);
    for (unsigned a = 1; a < kLin; a++) gf448_mul_acc(&ew, xj[a], x.lin_p[a][r]);
    gf448_v e = gf448_reduce(ew);
    for (unsigned k = 0; k < kVin; k++) {
      if (k == r) continue;  // v_k^2 = v_k: the diagonal is linear
      const unsigned idx = k > r ? vquad_index(k, r) : vquad_index(r, k);
      v_xor_masked(e, x.vq[idx], ct::mask64(vj >> k));
    }
    col.e[r] = e;
  }
  ct::secure_zero(dw, sizeof dw);
}

// cross_value returns the polar form of F at (s_i, s_j) for the column j
// held in |col|; G of it is the cross entry (i, j).
inline gf448_v cross_value(const Expanded& x, const Column& col, unsigned i) {
  const gf448_v* xi = x.xpow[i];
  gf448_wide acc;
  gf448_mul_wide(&acc, xi[0], col.d[0]);
  for (unsigned a = 1; a < kLin; a++) gf448_mul_acc(&acc, xi[a], col.d[a]);
  gf448_v y = gf448_reduce(acc);
  const uint32_t vi = x.vin[i];
  for (unsigned r = 0; r < kVin; r++) v_xor_masked(y, col.e[r], ct::mask64(vi >> r));
  return y;
}

// cross_entries writes the N cross entries (i0 .. i0 + N - 1, j) at |row|.
template <unsigned N>
void cross_entries(uint8_t* row, const Expanded& x, const Column& col, unsigned i0) {
  gf448_v y[N];
  uint8_t* out[N];
  for (unsigned p = 0; p < N; p++) {
    y[p] = cross_value(x, col, i0 + p);
    out[p] = row + kPkEntry * (i0 + p);
  }
  apply_g<N>(out, x.g, y);
  ct::secure_zero(y, sizeof y);
}

// Zeroes a heap block of secret data before it is released.
template <typename T>
struct Wiped {
  std::unique_ptr<T> p = std::make_unique<T>();
  Wiped() = default;
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;
  ~Wiped() { ct::secure_zero(p.get(), sizeof(T)); }
};

// Cross entries go through G this many at a time.
constexpr unsigned kBatch = 4;

// derive_pubkey writes the constant and linear entries from the secret map
// at 0 and e_i, and each cross entry P(e_i + e_j) + P(e_i) + P(e_j) + P(0)
// as G(B(s_i, s_j)): F is quadratic over GF(2), so that second difference
// is its polar form at the rows s_i, s_j of S, and c_S and c_T cancel.
void derive_pubkey(uint8_t* pk, const Expanded& x) {
  uint8_t* constant = pk + kPkEntry * kPkConst;
  eval_point(constant, x, x.c_x, x.c_v);
  for (unsigned i = 0; i < kSn; i++) {
    uint8_t* entry = pk + kPkEntry * i;
    eval_point(entry, x, gf448_xor(x.c_x, x.xpow[i][0]), x.c_v ^ x.vin[i]);
    for (unsigned b = 0; b < kPkEntry; b++) entry[b] ^= constant[b];
  }
  Wiped<Column> col;
  for (unsigned j = 1; j < kSn; j++) {
    prepare_column(*col.p, x, j);
    uint8_t* row = pk + kPkEntry * (kSn + j * (j - 1) / 2);
    unsigned i = 0;
    for (; i + kBatch <= j; i += kBatch) cross_entries<kBatch>(row, x, *col.p, i);
    for (; i < j; i++) cross_entries<1>(row, x, *col.p, i);
  }
}

}  // namespace

int zor_derive_pubkey(uint8_t* pk, const uint8_t* fk) {
  try {
    Wiped<Expanded> x;
    expand_key(*x.p, fk);
    derive_pubkey(pk, *x.p);
    return 1;
  } catch (...) {
    return 0;
  }
}

int zor_genkey(uint8_t* pk, uint8_t* sk) {
  try {
    std::vector<uint8_t> fk(ZOR_SK_BODY_BYTES);
    int ok = zor_genkey_debug(fk.data(), sk) && zor_derive_pubkey(pk, fk.data());
    ct::secure_zero(fk.data(), fk.size());
    return ok;
  } catch (...) {
    return 0;
  }
}
