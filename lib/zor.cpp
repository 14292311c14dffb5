// The HFEv- trapdoor T o F o S: key drawing with a branch-free Gauss-Jordan
// inversion, the 48-term central map, the secret map, public key
// interpolation through the polar form of F, and inversion of the secret map.
//
// Secret data only ever steers masked exclusive-ors; loop bounds and memory
// addresses depend on public indices alone.
#include "zor.h"

#include <immintrin.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "ct.h"
#include "entropy.h"
#include "gf2ext448.h"
#include "gfext_iso_448.h"
#include "rootfind.h"
#include "zor_internal.h"

namespace zor {

namespace {

constexpr unsigned kFe = ZOR_EXT_BYTES;        // bytes of a field element
constexpr unsigned kSn = ZOR_PUB_N;            // rows of S
constexpr unsigned kSrow = ZOR_PUB_N_BYTES;    // bytes of an S row
constexpr unsigned kTn = ZOR_EXT_BITS;         // rows of T
constexpr unsigned kTrow = ZOR_EXT_BYTES;      // bytes of a T row
constexpr unsigned kVin = ZOR_VINEGAR;         // vinegar bits
constexpr unsigned kTerms = ZOR_CPOLY_TERMS;   // terms of F
constexpr unsigned kLin = 10;                  // X^(2^k), k = 0 .. 9
constexpr unsigned kQuad = kTerms - 1 - kLin;  // X^(2^a + 2^b), a > b
constexpr unsigned kVquad = kVin * (kVin + 1) / 2;
constexpr unsigned kVlinStride = kVin * kFe;  // one X^(2^k) block of f_vlin
constexpr unsigned kPkEntry = ZOR_PUB_M_BYTES;
constexpr unsigned kPkConst = ZOR_PK_TERMS - 1;
constexpr uint32_t kVinMask = (1u << kVin) - 1;

// The quadratic terms X^(2^a + 2^b) in term order (terms 11 .. 47).
struct QuadTerms {
  uint8_t a[kQuad];
  uint8_t b[kQuad];
  unsigned count;
};

constexpr QuadTerms make_quad_terms() {
  QuadTerms q{};
  for (unsigned i = 1; i <= 9; i++)
    for (unsigned j = 0; j < i; j++)
      if ((1u << i) + (1u << j) <= ZOR_DEGREE) {
        q.a[q.count] = static_cast<uint8_t>(i);
        q.b[q.count] = static_cast<uint8_t>(j);
        q.count++;
      }
  return q;
}
constexpr QuadTerms kQt = make_quad_terms();
static_assert(kQt.count == kQuad, "the central polynomial has 37 quadratic terms");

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

constexpr unsigned vquad_index(unsigned k, unsigned l) {
  return k * (k + 1) / 2 + l;
}

inline uint32_t load_le32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline uint64_t bit_mask(const uint8_t* v, unsigned i) {
  return ct::mask64(v[i >> 3] >> (i & 7));
}

// Key field addresses.
inline const uint8_t* f_fixed(const uint8_t* key, unsigned e) {
  return key + ZOR_SK_F_FIXED + kFe * e;
}
inline const uint8_t* f_vlin(const uint8_t* key, unsigned k, unsigned r) {
  return key + ZOR_SK_F_VLIN + kVlinStride * k + kFe * r;
}
inline const uint8_t* f_vquad(const uint8_t* key, unsigned j) {
  return key + ZOR_SK_F_VQUAD + kFe * j;
}

inline gf448_v v_zero() {
  gf448_v r;
  for (auto& x : r.v) x = _mm_setzero_si128();
  return r;
}

// v_xor_masked adds |x| into |acc| when |m| is all ones (m is 0 or ~0).
inline void v_xor_masked(gf448_v& acc, const gf448_v& x, uint64_t m) {
  const __m128i mm = _mm_set1_epi64x(static_cast<long long>(m));
  for (int i = 0; i < 4; i++) acc.v[i] = _mm_xor_si128(acc.v[i], _mm_and_si128(x.v[i], mm));
}

// mat_apply sets |out| (RB bytes) to the exclusive-or of the rows i < n of
// |rows| (RB bytes each) selected by the bits of |in|.
template <unsigned RB>
void mat_apply(uint8_t* out, const uint8_t* rows, unsigned n, const uint8_t* in) {
  static_assert(RB == 56 || RB == 60, "row widths of T and S");
  __m256i a0 = _mm256_setzero_si256();
  __m128i a1 = _mm_setzero_si128();
  uint64_t a2 = 0;
  uint32_t a3 = 0;
  for (unsigned i = 0; i < n; i++) {
    const uint8_t* r = rows + RB * i;
    const uint64_t m = bit_mask(in, i);
    const __m256i m256 = _mm256_set1_epi64x(static_cast<long long>(m));
    a0 = _mm256_xor_si256(
        a0, _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(r)), m256));
    a1 = _mm_xor_si128(a1, _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + 32)),
                                         _mm256_castsi256_si128(m256)));
    uint64_t w;
    std::memcpy(&w, r + 48, 8);
    a2 ^= w & m;
    if constexpr (RB == 60) a3 ^= load_le32(r + 56) & static_cast<uint32_t>(m);
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), a0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), a1);
  std::memcpy(out + 48, &a2, 8);
  if constexpr (RB == 60) std::memcpy(out + 56, &a3, 4);
}

// ---------------------------------------------------------------------------
// Key drawing

// A row of the elimination: the drawn row W (bytes 0..63) beside the row of
// the matrix that becomes the inverse (bytes 64..127), so that one row
// operation is four 32-byte exclusive-ors. Bytes past the row width stay 0.
struct alignas(32) GjRow {
  __m256i v[4];
};

inline uint64_t gj_word(const GjRow& r, unsigned w) {
  uint64_t x;
  std::memcpy(&x, reinterpret_cast<const uint8_t*>(&r) + 8 * w, 8);
  return x;
}

// gauss_jordan inverts the n x n matrix in the W halves of |wk| into their A
// halves (which start as the identity). Every step runs for every column;
// returns 1 when every pivot was found.
uint64_t gauss_jordan(GjRow* wk, unsigned n) {
  uint64_t found = 1;
  for (unsigned k = 0; k < n; k++) {
    const unsigned kw = k / 64, kb = k % 64;
    __m256i r[4];
    for (int q = 0; q < 4; q++) r[q] = wk[k].v[q];
    // Pivot search: add each later row while bit k of row k is still 0.
    uint64_t word = gj_word(wk[k], kw);
    for (unsigned j = k + 1; j < n; j++) {
      const uint64_t m = ct::value_barrier(((word >> kb) & 1) - 1);
      word ^= gj_word(wk[j], kw) & m;
      const __m256i mm = _mm256_set1_epi64x(static_cast<long long>(m));
      for (int q = 0; q < 4; q++) r[q] = _mm256_xor_si256(r[q], _mm256_and_si256(wk[j].v[q], mm));
    }
    for (int q = 0; q < 4; q++) wk[k].v[q] = r[q];
    found &= (word >> kb) & 1;
    // Elimination: clear bit k from every other row.
    for (unsigned l = 0; l < n; l++) {
      if (l == k) continue;  // public index
      const uint64_t m = ct::value_barrier(ct::mask64(gj_word(wk[l], kw) >> kb));
      const __m256i mm = _mm256_set1_epi64x(static_cast<long long>(m));
      for (int q = 0; q < 4; q++)
        wk[l].v[q] = _mm256_xor_si256(wk[l].v[q], _mm256_and_si256(r[q], mm));
    }
  }
  return found;
}

// draw_matrix draws n rows of rb bytes into |fwd| (one prng_bytes call per
// row) until they form an invertible matrix, at most ZOR_KEYGEN_TRIES times,
// and writes the inverse into |inv|. Returns 1, or 0 when every draw was
// singular.
int draw_matrix(uint8_t* fwd, uint8_t* inv, unsigned n, unsigned rb) {
  std::vector<GjRow> wk(n);
  int ok = 0;
  for (unsigned attempt = 0; attempt < ZOR_KEYGEN_TRIES && !ok; attempt++) {
    for (unsigned i = 0; i < n; i++) prng_bytes(fwd + rb * i, rb);
    for (unsigned i = 0; i < n; i++) {
      uint8_t* row = reinterpret_cast<uint8_t*>(&wk[i]);
      std::memset(row, 0, sizeof(GjRow));
      std::memcpy(row, fwd + rb * i, rb);
      row[64 + i / 8] = static_cast<uint8_t>(1u << (i % 8));
    }
    uint64_t found = gauss_jordan(wk.data(), n);
    ct::declassify(&found, sizeof found);  // a redraw is visible anyway
    if (found) {
      for (unsigned i = 0; i < n; i++)
        std::memcpy(inv + rb * i, reinterpret_cast<const uint8_t*>(&wk[i]) + 64, rb);
      ok = 1;
    }
  }
  ct::secure_zero(wk.data(), wk.size() * sizeof(GjRow));
  return ok;
}

// ---------------------------------------------------------------------------
// Central map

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

// ---------------------------------------------------------------------------
// Public key derivation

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

// ---------------------------------------------------------------------------
// Inversion

// t_inverse sets |z| to ((t || m) + c_T) M_T^-1.
void t_inverse(uint8_t* z, const uint8_t* sk, const uint8_t* t, const uint8_t* m) {
  uint8_t y[kTrow];
  const uint8_t* tv = sk + ZOR_SK_T_VEC;
  for (unsigned b = 0; b < kPkEntry; b++) y[b] = t[b] ^ tv[b];
  for (unsigned b = kPkEntry; b < kTrow; b++) y[b] = m[b - kPkEntry] ^ tv[b];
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

// ---------------------------------------------------------------------------

int zor_genkey_debug(uint8_t* fk, uint8_t* sk) {
  int ok = 0;
  try {
    ok = draw_matrix(fk + ZOR_SK_S_MAT, sk + ZOR_SK_S_MAT, kSn, kSrow);
    if (ok) {
      prng_bytes(fk + ZOR_SK_S_VEC, kSrow);
      std::memcpy(sk + ZOR_SK_S_VEC, fk + ZOR_SK_S_VEC, kSrow);
      ok = draw_matrix(fk + ZOR_SK_T_MAT, sk + ZOR_SK_T_MAT, kTn, kTrow);
    }
    if (ok) {
      prng_bytes(fk + ZOR_SK_T_VEC, kTrow);
      std::memcpy(sk + ZOR_SK_T_VEC, fk + ZOR_SK_T_VEC, kTrow);
      prng_bytes(fk + ZOR_SK_F_FIXED, ZOR_SK_CPOLY_BYTES);
      std::memcpy(sk + ZOR_SK_F_FIXED, fk + ZOR_SK_F_FIXED, ZOR_SK_CPOLY_BYTES);
    }
  } catch (...) {  // no memory for the working matrix
    ok = 0;
  }
  if (!ok) {
    ct::secure_zero(fk, ZOR_SK_BODY_BYTES);
    ct::secure_zero(sk, ZOR_SK_BODY_BYTES);
  }
  return ok;
}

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

int zor_ivs_central_map(uint8_t* out, const uint8_t* sk, const uint8_t* z, const uint8_t* vinegar) {
  gf2ext448 c[kTerms], list[kTerms], root;
  uint8_t buf[kFe], check[kFe];
  build_coeffs(c, sk, load_le32(vinegar));
  gf_from_tower(buf, z);
  gf2ext448_add(c[0], c[0], buf);
  for (unsigned p = 0; p < kTerms; p++) std::memcpy(list[p], c[kSparse.term[p]], kFe);
  std::memset(root, 0, sizeof root);
  int s = find_unique_root_sparse_poly(root, list, kSparse.exponent, kTerms);
  gf_to_tower(out, root);
  std::memcpy(out + kFe, vinegar, 4);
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
    std::printf("ret succ but not zero.!!!!\n");
    return 999;
  }
  if (nz != 0) return -1;
  std::printf("ret !succ but zero.!!!!\n");
  return 0;
}

int InvHFEv_(uint8_t* x, const uint8_t* sk, const uint8_t* t, const uint8_t* m,
             const uint8_t* vinegar) {
  std::memset(x, 0, kSrow);
  uint8_t z[kFe], w[kSrow];
  t_inverse(z, sk, t, m);
  const int r = zor_ivs_central_map(w, sk, z, vinegar);
  if (r == 0) s_inverse(x, sk, w);
  ct::secure_zero(z, sizeof z);
  ct::secure_zero(w, sizeof w);
  return r == 0;
}

int zor_secmap(uint8_t* x, const uint8_t* sk, const uint8_t* t) {
  uint8_t m[4], vinegar[4], z[kFe], w[kSrow];
  prng_bytes(m, 4);
  t_inverse(z, sk, t, m);
  int ok = 0;
  for (unsigned attempt = 0; attempt < ZOR_SECMAP_TRIES && !ok; attempt++) {
    prng_bytes(vinegar, 4);
    ok = zor_ivs_central_map(w, sk, z, vinegar) == 0;
  }
  s_inverse(x, sk, w);
  ct::secure_zero(m, sizeof m);
  ct::secure_zero(vinegar, sizeof vinegar);
  ct::secure_zero(z, sizeof z);
  ct::secure_zero(w, sizeof w);
  return ok;
}

int zor_sk_can_sign(const uint8_t* sk) {
  const uint8_t* lead = f_fixed(sk, kTerms - 3);  // coefficient of X^513
  uint8_t acc = 0;
  for (unsigned b = 0; b < kFe; b++) acc |= lead[b];
  return acc != 0;
}

}  // namespace zor
