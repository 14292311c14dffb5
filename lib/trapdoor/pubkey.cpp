// Public key derivation: the constant and linear entries from the secret map
// at 0 and at the unit vectors, every cross entry from the polar form of F
// at two rows of S, all pushed through the public columns of T.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "bytes.h"
#include "ct.h"
#include "field_path.h"
#include "gfext_iso_448.h"
#include "params.h"
#include "rng_lock.h"
#include "threads.h"

ZOR_PATH_TARGET_PUSH

#include "gf2ext448.h"
#include "trapdoor/internal.h"
#include "zor.h"

namespace zor {

ZOR_PATH_BEGIN

using namespace zor_detail;

namespace {

// A forward key with everything that is linear converted once: the central
// coefficients in polynomial form, the X part of every S row in polynomial
// form with its powers X^(2^a), and G = (polynomial to tower form) then T
// restricted to its 416 public columns.
struct Expanded {
  gf448_fixed quad[kQuad];        // coefficients of X^(2^a + 2^b), prepared
  gf448_v lin_fixed[kLin];        // fixed part of the X^(2^k) coefficients
  gf448_v lin[kLin][kVin];        // vinegar part of the X^(2^k) coefficients
  gf448_fixed lin_p[kLin][kVin];  // the same, prepared
  gf448_v vq[kVquad];             // v_k v_l part of the constant coefficient
  gf448_v xpow[kSn][kLin];        // (X part of S row i)^(2^a)
  uint32_t vin[kSn];              // vinegar part of S row i
  gf448_v c_x;                    // X part of c_S
  uint32_t c_v;                   // vinegar part of c_S
  zor_outmap g;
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
    std::memset(x.g.rows[k], 0, 64);
    std::memcpy(x.g.rows[k], row, kPkEntry);
  }
  ct::secure_zero(row, sizeof row);
  zor_outmap_tables(x.g);
  std::memcpy(x.c_t, fk + ZOR_SK_T_VEC, kPkEntry);
}

// point_value returns T(F(X; v)) before c_T and the output map, for X in
// polynomial form, through the converted coefficients.
gf448_v point_value(const Expanded& x, const gf448_v& xv, uint32_t v) {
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
  ct::secure_zero(p, sizeof p);
  return y;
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
  // The vinegar part in 32-byte halves: half the instructions of the
  // element-wise masked sum where the target has 32-byte registers.
  // The halves are read in place: copied out first, as two 16-byte stores
  // and one 32-byte load, they cannot be forwarded and stall every row.
  typedef uint64_t u64x4 __attribute__((vector_size(32)));
  typedef uint64_t u64x4_in __attribute__((vector_size(32), aligned(16), may_alias));
  const uint32_t vi = x.vin[i];
  u64x4 half[2] = {};
  for (unsigned r = 0; r < kVin; r++) {
    const uint64_t m = ct::mask64(vi >> r);
    const u64x4 mm = {m, m, m, m};
    const auto* e = reinterpret_cast<const u64x4_in*>(&col.e[r]);
    half[0] ^= e[0] & mm;
    half[1] ^= e[1] & mm;
  }
  gf448_v v;
  static_assert(sizeof v == sizeof half, "an element is two 32-byte halves");
  std::memcpy(&v, half, sizeof v);
  const gf448_v y = gf448_xor(gf448_reduce(acc), v);
  return y;
}

// Values go through the output map this many at a time.
constexpr unsigned kChunk = 128;

// Working memory of one thread.
struct Worker {
  Column col;
  gf448_v y[kChunk];
};

// linear_entries writes entry i = G(F(S(e_i))) + c_T + entry 113,526.
void linear_entries(uint8_t* pk, const Expanded& x, Worker& w, zor_outmap_fn outmap) {
  const uint8_t* constant = pk + kPkEntry * kPkConst;
  for (unsigned i0 = 0; i0 < kSn; i0 += kChunk) {
    const unsigned n = kSn - i0 < kChunk ? kSn - i0 : kChunk;
    for (unsigned p = 0; p < n; p++)
      w.y[p] = point_value(x, gf448_xor(x.c_x, x.xpow[i0 + p][0]), x.c_v ^ x.vin[i0 + p]);
    uint8_t* out = pk + kPkEntry * i0;
    outmap(out, x.g, w.y, n);
    for (unsigned b = 0; b < kPkEntry * n; b++)
      out[b] ^= x.c_t[b % kPkEntry] ^ constant[b % kPkEntry];
  }
}

// cross_entries writes the j cross entries (i, j), i < j, of column j.
void cross_entries(uint8_t* pk, const Expanded& x, Worker& w, zor_outmap_fn outmap, unsigned j) {
  prepare_column(w.col, x, j);
  uint8_t* row = pk + kPkEntry * (kSn + j * (j - 1) / 2);
  for (unsigned i0 = 0; i0 < j; i0 += kChunk) {
    const unsigned n = j - i0 < kChunk ? j - i0 : kChunk;
    for (unsigned p = 0; p < n; p++) w.y[p] = cross_value(x, w.col, i0 + p);
    outmap(row + kPkEntry * i0, x.g, w.y, n);
  }
}

// Work items, taken in order from a shared counter: the linear entries,
// then the columns from the longest (j = 475) down, so the last items to be
// taken are short.
constexpr unsigned kItems = kSn;

void run_items(uint8_t* pk, const Expanded& x, zor_outmap_fn outmap, std::atomic<unsigned>* next) {
  Worker w;
  for (;;) {
    const unsigned item = next->fetch_add(1, std::memory_order_relaxed);
    if (item >= kItems) break;
    if (item == 0)
      linear_entries(pk, x, w, outmap);
    else
      cross_entries(pk, x, w, outmap, kSn - item);
  }
  ct::secure_zero(&w, sizeof w);
}

// derive_pubkey writes the constant and linear entries from the secret map
// at 0 and e_i, and each cross entry P(e_i + e_j) + P(e_i) + P(e_j) + P(0)
// as G(B(s_i, s_j)): F is quadratic over GF(2), so that second difference
// is its polar form at the rows s_i, s_j of S, and c_S and c_T cancel.
// Up to |threads| - 1 workers share the items with the caller; a worker
// that cannot be started leaves its share to the others.
void derive_pubkey(uint8_t* pk, const Expanded& x, unsigned threads) {
  const zor_outmap_fn outmap = zor_outmap_take();
  uint8_t* constant = pk + kPkEntry * kPkConst;
  gf448_v y0 = point_value(x, x.c_x, x.c_v);
  outmap(constant, x.g, &y0, 1);
  ct::secure_zero(&y0, sizeof y0);
  for (unsigned b = 0; b < kPkEntry; b++) constant[b] ^= x.c_t[b];

  std::atomic<unsigned> next{0};
  std::vector<std::thread> pool;
  try {
    pool.reserve(threads > 1 ? threads - 1 : 0);
    while (pool.size() + 1 < threads) pool.emplace_back(run_items, pk, std::cref(x), outmap, &next);
  } catch (...) {  // no thread or no memory: fewer workers
  }
  run_items(pk, x, outmap, &next);
  for (auto& t : pool) t.join();
}

}  // namespace

int zor_derive_pubkey_threads(uint8_t* pk, const uint8_t* fk, unsigned threads) {
  try {
    ct::secret_block<Expanded> x;
    if (x.get() == nullptr) return 0;
    expand_key(*x, fk);
    derive_pubkey(pk, *x, threads);
    return 1;
  } catch (...) {
    return 0;
  }
}

int zor_derive_pubkey(uint8_t* pk, const uint8_t* fk) {
  return zor_derive_pubkey_threads(pk, fk, zor_thread_count());
}

int zor_genkey(uint8_t* pk, uint8_t* sk) {
  if (!rng_thread_ready()) return 0;  // no memory to draw the key with
  try {
    std::vector<uint8_t> fk(ZOR_SK_BODY_BYTES);
    int ok = zor_genkey_debug(fk.data(), sk) && zor_derive_pubkey(pk, fk.data());
    ct::secure_zero(fk.data(), fk.size());
    return ok;
  } catch (...) {
    return 0;
  }
}

ZOR_PATH_END

}  // namespace zor

ZOR_PATH_TARGET_POP
