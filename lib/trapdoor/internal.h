// Internals shared by the trapdoor's sources (key drawing, central map,
// public key derivation, inversion) and exposed to tests and benchmarks:
// the sizes and term tables of the central polynomial, the key field
// addresses, masked row application, and the functions one source offers
// another.
//
// Secret data only ever steers masked exclusive-ors; loop bounds and memory
// addresses depend on public indices alone.
#pragma once
#include <cstdint>
#include <cstring>

#include "bytes.h"
#include "ct.h"
#include "field_path.h"
#include "gf2ext448.h"
#include "params.h"
#include "zor.h"

// zor_derive_pubkey writes the 113,527 entries (5,903,404 bytes) of the
// public key of the forward key |fk| into |pk| through the polar form of the
// central map. Returns 1, or 0 when its working memory cannot be allocated.
namespace zor {

ZOR_PATH_BEGIN
int zor_derive_pubkey(uint8_t* pk, const uint8_t* fk);
ZOR_PATH_END

// zor_invert_matrix sets |inv| to the inverse of the n x n GF(2) matrix |m|,
// both stored as n rows of |row_bytes| bytes (row i the image of unit vector
// i; bits n and up of a row are not matrix entries and stay zero in |inv|),
// by branch-free Gauss-Jordan elimination. Returns 1 when |m| is invertible,
// else 0 with |inv| written but meaningless; also 0 (inv zeroed) when the
// rows are wider than 64 bytes or narrower than n bits. |inv| may alias |m|.
// The time depends on n and row_bytes only; the result is as secret as |m|.
int zor_invert_matrix(uint8_t* inv, const uint8_t* m, unsigned n, unsigned row_bytes);

// zor_derive_pubkey_threads is zor_derive_pubkey on at most |threads|
// threads (the caller's included); the bytes written do not depend on the
// count. zor_derive_pubkey uses zor_thread_count().
ZOR_PATH_BEGIN
int zor_derive_pubkey_threads(uint8_t* pk, const uint8_t* fk, unsigned threads);
ZOR_PATH_END

// The output map G of public key derivation: polynomial form to tower form
// followed by M_T, keeping the 416 public columns. rows[k] is G(x^k) (bytes
// 52..63 zero). blocks[r][c] is the 8x8 bit block of G from input byte r to
// output byte c, transposed for the GF(2^8) affine instruction: byte 7 - i
// holds the bits of input byte r that feed output bit i. nibbles[r][h][c][v]
// is byte c of G applied to the value v in bits 4h..4h + 3 of input byte r.
struct zor_outmap {
  alignas(32) uint8_t rows[ZOR_EXT_BITS][64];
  alignas(32) uint64_t blocks[ZOR_EXT_BYTES][ZOR_PUB_M_BYTES];
  alignas(32) uint8_t nibbles[ZOR_EXT_BYTES][2][ZOR_PUB_M_BYTES][16];
};

// zor_outmap_tables fills |g.blocks| and |g.nibbles| from |g.rows|.
void zor_outmap_tables(zor_outmap& g);

// An output map kernel sets the |n| consecutive 52-byte entries at |out| to
// G(y[p]) (y in polynomial form, 64-byte stride, bytes 56..63 ignored). The
// time depends on n only.
using zor_outmap_fn = void (*)(uint8_t* out, const zor_outmap& g, const gf448_v* y, unsigned n);
// zor_outmap_masked is the reference: 448 masked row additions per value.
void zor_outmap_masked(uint8_t* out, const zor_outmap& g, const gf448_v* y, unsigned n);
// zor_outmap_nibble takes 32 values at a time through byte transposes and
// 16-entry register table lookups (AVX2 byte shuffles), 112 per output byte.
void zor_outmap_nibble(uint8_t* out, const zor_outmap& g, const gf448_v* y, unsigned n);
// zor_outmap_gfni takes eight values at a time through byte transposes and
// affine byte transforms, 56 per output byte; it needs CPU_GFNI.
void zor_outmap_gfni(uint8_t* out, const zor_outmap& g, const gf448_v* y, unsigned n);
// The output map kernels by number in the run counters.
enum zor_outmap_id : int {
  ZOR_OUTMAP_NIBBLE = 0,
  ZOR_OUTMAP_GFNI = 1,
  ZOR_OUTMAP_MASKED = 2,
  ZOR_OUTMAP_KERNELS = 3
};
// zor_outmap_kernel returns the widest kernel cpu_features() allows now.
zor_outmap_fn zor_outmap_kernel();
// zor_outmap_take is zor_outmap_kernel counted as one run of that kernel
// (public key derivation takes one per key).
zor_outmap_fn zor_outmap_take();
// zor_outmap_runs is the process-wide run count of |kernel|.
unsigned long zor_outmap_runs(int kernel);

namespace zor_detail {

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
inline constexpr QuadTerms kQt = make_quad_terms();
static_assert(kQt.count == kQuad, "the central polynomial has 37 quadratic terms");

constexpr unsigned vquad_index(unsigned k, unsigned l) {
  return k * (k + 1) / 2 + l;
}

static inline uint64_t bit_mask(const uint8_t* v, unsigned i) {
  return ct::mask64(v[i >> 3] >> (i & 7));
}

// Key field addresses.
static inline const uint8_t* f_fixed(const uint8_t* key, unsigned e) {
  return key + ZOR_SK_F_FIXED + kFe * e;
}
static inline const uint8_t* f_vlin(const uint8_t* key, unsigned k, unsigned r) {
  return key + ZOR_SK_F_VLIN + kVlinStride * k + kFe * r;
}
static inline const uint8_t* f_vquad(const uint8_t* key, unsigned j) {
  return key + ZOR_SK_F_VQUAD + kFe * j;
}

static inline gf448_v v_zero() {
  gf448_v r;
  for (auto& x : r.v) x = v128_make(0, 0);
  return r;
}

// v_xor_masked adds |x| into |acc| when |m| is all ones (m is 0 or ~0).
static inline void v_xor_masked(gf448_v& acc, const gf448_v& x, uint64_t m) {
  const v128 mm = v128_make(m, m);
  for (int i = 0; i < 4; i++) acc.v[i] = acc.v[i] ^ (x.v[i] & mm);
}

// mat_apply sets |out| (RB bytes) to the exclusive-or of the rows i < n of
// |rows| (RB bytes each) selected by the bits of |in|.
// Written on the compiler's generic vectors, so that it compiles to the
// registers of the target it is built for.
template <unsigned RB>
static inline void mat_apply(uint8_t* out, const uint8_t* rows, unsigned n, const uint8_t* in) {
  static_assert(RB == 56 || RB == 60, "row widths of T and S");
  typedef uint64_t u64x2 __attribute__((vector_size(16)));
  u64x2 a[3] = {};
  uint64_t a2 = 0;
  uint32_t a3 = 0;
  for (unsigned i = 0; i < n; i++) {
    const uint8_t* r = rows + RB * i;
    const uint64_t m = bit_mask(in, i);
    const u64x2 mm = {m, m};
    for (int k = 0; k < 3; k++) {
      u64x2 x;
      std::memcpy(&x, r + 16 * k, 16);
      a[k] ^= x & mm;
    }
    a2 ^= load_le64(r + 48) & m;
    if constexpr (RB == 60) a3 ^= load_le32(r + 56) & static_cast<uint32_t>(m);
  }
  std::memcpy(out, a, 48);
  store_le64(out + 48, a2);
  if constexpr (RB == 60) store_le32(out + 56, a3);
}

ZOR_PATH_BEGIN
// build_coeffs sets the 48 coefficients of F(.; v), converted to polynomial
// form, from the central-polynomial fields of |key| and the vinegar bits.
void build_coeffs(gf2ext448* c, const uint8_t* key, uint32_t vin);

// _cpoly_eval sets |out| (tower form) to sum c_e X^(exponent of e), X being
// the tower-form |in| converted to polynomial form. 9 squarings, 84 products.
void _cpoly_eval(uint8_t* out, const gf2ext448* c, const uint8_t* in);
ZOR_PATH_END

}  // namespace zor_detail

}  // namespace zor
