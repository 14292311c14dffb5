// Key drawing: the matrices of S and T are drawn row by row from the random
// source until they are invertible, each inverted by a branch-free
// Gauss-Jordan elimination, then the affine constants and the central
// polynomial are drawn; the secret key keeps the inverses, the forward key
// the matrices.
#include <cstring>
#include <vector>

#include "cpu.h"
#include "ct.h"
#include "entropy.h"
#include "trapdoor/internal.h"
#include "zor.h"

namespace zor {

using namespace zor_detail;

namespace {

// A row of the elimination: the drawn row W (bytes 0..63) beside the row of
// the matrix that becomes the inverse (bytes 64..127), so that one row
// operation is a few wide exclusive-ors. Bytes past the row width stay 0.
struct alignas(32) GjRow {
  uint64_t w[16];
};

inline uint64_t gj_word(const GjRow& r, unsigned w) {
  return r.w[w];
}

// gauss_jordan_on inverts the n x n matrix in the W halves of |wk| into
// their A halves (which start as the identity), rows held as vectors V of
// the compiler's generic kind. Every step runs for every column; returns 1
// when every pivot was found.
template <class V>
__attribute__((always_inline)) inline uint64_t gauss_jordan_on(GjRow* wk, unsigned n) {
  constexpr int kParts = sizeof(GjRow) / sizeof(V);
  const auto row = [wk](unsigned i) { return reinterpret_cast<V*>(wk[i].w); };
  uint64_t found = 1;
  for (unsigned k = 0; k < n; k++) {
    const unsigned kw = k / 64, kb = k % 64;
    V r[kParts];
    for (int q = 0; q < kParts; q++) r[q] = row(k)[q];
    // Pivot search: add each later row while bit k of row k is still 0.
    uint64_t word = gj_word(wk[k], kw);
    for (unsigned j = k + 1; j < n; j++) {
      const uint64_t m = ct::value_barrier(((word >> kb) & 1) - 1);
      word ^= gj_word(wk[j], kw) & m;
      const V mm = V{} + m;
      const V* x = row(j);
      for (int q = 0; q < kParts; q++) r[q] ^= x[q] & mm;
    }
    for (int q = 0; q < kParts; q++) row(k)[q] = r[q];
    found &= (word >> kb) & 1;
    // Elimination: clear bit k from every other row.
    for (unsigned l = 0; l < n; l++) {
      if (l == k) continue;  // public index
      const uint64_t m = ct::value_barrier(ct::mask64(gj_word(wk[l], kw) >> kb));
      const V mm = V{} + m;
      V* x = row(l);
      for (int q = 0; q < kParts; q++) x[q] ^= r[q] & mm;
    }
  }
  return found;
}

// The rows are read through these types only (may_alias: they overlay the
// words of GjRow).
typedef uint64_t u64x2 __attribute__((vector_size(16), may_alias));
typedef uint64_t u64x4 __attribute__((vector_size(32), may_alias));

uint64_t gauss_jordan_plain(GjRow* wk, unsigned n) {
  return gauss_jordan_on<u64x2>(wk, n);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) uint64_t gauss_jordan_avx2(GjRow* wk, unsigned n) {
  return gauss_jordan_on<u64x4>(wk, n);
}
#endif

// gauss_jordan runs the elimination on the widest registers the CPU allows.
uint64_t gauss_jordan(GjRow* wk, unsigned n) {
#if defined(__x86_64__)
  if (cpu_has(CPU_PCLMUL_AVX2)) return gauss_jordan_avx2(wk, n);
#endif
  return gauss_jordan_plain(wk, n);
}

// Rows of the elimination hold at most 64 bytes of W and of A.
constexpr unsigned kGjRowBytes = 64;

// invert_rows loads the n rows of rb bytes at |m| and the identity into
// |wk|, eliminates, and writes the A halves (the inverse when the result is
// 1) to |inv|, which may alias |m|.
uint64_t invert_rows(uint8_t* inv, const uint8_t* m, unsigned n, unsigned rb, GjRow* wk) {
  for (unsigned i = 0; i < n; i++) {
    uint8_t* row = reinterpret_cast<uint8_t*>(&wk[i]);
    std::memset(row, 0, sizeof(GjRow));
    std::memcpy(row, m + rb * i, rb);
    row[kGjRowBytes + i / 8] = static_cast<uint8_t>(1u << (i % 8));
  }
  const uint64_t found = gauss_jordan(wk, n);
  for (unsigned i = 0; i < n; i++)
    std::memcpy(inv + rb * i, reinterpret_cast<const uint8_t*>(&wk[i]) + kGjRowBytes, rb);
  return found;
}

// draw_matrix draws n rows of rb bytes into |fwd| (one prng_bytes call per
// row) until they form an invertible matrix, at most ZOR_KEYGEN_TRIES times,
// and writes the inverse into |inv|. Returns 1, or 0 when every draw was
// singular.
int draw_matrix(uint8_t* fwd, uint8_t* inv, unsigned n, unsigned rb) {
  std::vector<GjRow> wk(n);
  uint64_t found = 0;
  for (unsigned attempt = 0; attempt < ZOR_KEYGEN_TRIES && !found; attempt++) {
    for (unsigned i = 0; i < n; i++) prng_bytes(fwd + rb * i, rb);
    found = invert_rows(inv, fwd, n, rb, wk.data());
    ct::declassify(&found, sizeof found);  // a redraw is visible anyway
  }
  ct::secure_zero(wk.data(), wk.size() * sizeof(GjRow));
  return found != 0;
}

}  // namespace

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

int zor_invert_matrix(uint8_t* inv, const uint8_t* m, unsigned n, unsigned row_bytes) {
  const size_t size = size_t{n} * row_bytes;
  if (row_bytes > kGjRowBytes || n > 8 * row_bytes) {
    std::memset(inv, 0, size);
    return 0;
  }
  try {
    std::vector<GjRow> wk(n);
    const uint64_t found = invert_rows(inv, m, n, row_bytes, wk.data());
    ct::secure_zero(wk.data(), wk.size() * sizeof(GjRow));
    return static_cast<int>(found);
  } catch (...) {  // no memory for the working rows
    std::memset(inv, 0, size);
    return 0;
  }
}

}  // namespace zor
