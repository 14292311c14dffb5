// The output map G of public key derivation in two byte-sliced forms,
// written once over a thin layer of vector operations so that the library
// builds them on the real instructions and the tests build the same code on
// a portable emulation.
//
// Values are transposed so that one 64-bit element holds byte r of eight
// values (a 256-bit register, byte r of 32). The affine form applies the 8x8
// bit block (r, c) of G to the eight bytes with one GF(2^8) affine byte
// transform; the nibble form looks up byte c of G applied to each 4-bit
// half of byte r in a 16-entry table held in a register (a byte shuffle),
// for 32 values at once. The sums over r are output byte c of each value,
// which a second transpose hands back. Every memory address depends on r
// and c alone.
//
// Before including: define ZOR_KERNEL_FN as the attributes of the kernel
// functions (a target attribute, or nothing). The operations class O
// provides a 256-bit type V and zero, load, store, bcast64, bcast128, xor_,
// and_, srli16_4 (16-bit elements shifted right by 4), shuffle8 (the byte
// shuffle within 128-bit lanes; indices below 16 here), affine (the affine
// instruction with a zero constant: byte j of element l becomes A_l x_j; the
// affine form only), in-lane unpacklo/unpackhi of 8, 16 and 32-bit
// elements, and set4 (four 64-bit elements, element 0 first). Each
// including source gets its own copy.
#pragma once
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <cstdint>
#include <cstring>

#include "trapdoor/internal.h"

namespace zor {

namespace {

#if defined(__x86_64__)
#define ZOR_AVX2_FN __attribute__((target("avx2")))

// The operations on AVX2 (all but affine).
struct Avx2Ops {
  using V = __m256i;
  ZOR_AVX2_FN static V zero() { return _mm256_setzero_si256(); }
  ZOR_AVX2_FN static V load(const void* p) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
  }
  ZOR_AVX2_FN static void store(void* p, V v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
  ZOR_AVX2_FN static V bcast64(const uint64_t* p) {
    return _mm256_set1_epi64x(static_cast<long long>(*p));
  }
  ZOR_AVX2_FN static V bcast128(const uint8_t* p) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  ZOR_AVX2_FN static V xor_(V a, V b) { return _mm256_xor_si256(a, b); }
  ZOR_AVX2_FN static V and_(V a, V b) { return _mm256_and_si256(a, b); }
  ZOR_AVX2_FN static V srli16_4(V a) { return _mm256_srli_epi16(a, 4); }
  ZOR_AVX2_FN static V shuffle8(V table, V idx) { return _mm256_shuffle_epi8(table, idx); }
  ZOR_AVX2_FN static V unpacklo8(V a, V b) { return _mm256_unpacklo_epi8(a, b); }
  ZOR_AVX2_FN static V unpackhi8(V a, V b) { return _mm256_unpackhi_epi8(a, b); }
  ZOR_AVX2_FN static V unpacklo16(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
  ZOR_AVX2_FN static V unpackhi16(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
  ZOR_AVX2_FN static V unpacklo32(V a, V b) { return _mm256_unpacklo_epi32(a, b); }
  ZOR_AVX2_FN static V unpackhi32(V a, V b) { return _mm256_unpackhi_epi32(a, b); }
  ZOR_AVX2_FN static V set4(uint64_t a0, uint64_t a1, uint64_t a2, uint64_t a3) {
    return _mm256_set_epi64x(static_cast<long long>(a3), static_cast<long long>(a2),
                             static_cast<long long>(a1), static_cast<long long>(a0));
  }
};
#endif

// transpose8 transposes, in each 128-bit lane, the 8 x 16 byte matrix whose
// rows are r[0..7]: afterwards 64-bit element j of lane L of r[k] holds byte
// 2k + j of that lane of every input row, row p in byte p.
template <class O>
ZOR_KERNEL_FN inline void transpose8(typename O::V r[8]) {
  typename O::V t[8], u[8];
  for (int i = 0; i < 4; i++) {
    t[2 * i] = O::unpacklo8(r[2 * i], r[2 * i + 1]);
    t[2 * i + 1] = O::unpackhi8(r[2 * i], r[2 * i + 1]);
  }
  for (int h = 0; h < 2; h++)
    for (int i = 0; i < 2; i++) {
      u[4 * h + 2 * i] = O::unpacklo16(t[4 * h + i], t[4 * h + i + 2]);
      u[4 * h + 2 * i + 1] = O::unpackhi16(t[4 * h + i], t[4 * h + i + 2]);
    }
  for (int i = 0; i < 4; i++) {
    r[2 * i] = O::unpacklo32(u[i], u[i + 4]);
    r[2 * i + 1] = O::unpackhi32(u[i], u[i + 4]);
  }
}

// sliced_pos is where transpose8 leaves byte r of the 64-byte values when
// the two 32-byte halves are transposed and stored one after the other.
constexpr unsigned sliced_pos(unsigned r) {
  const unsigned half = r / 32, lane = (r % 32) / 16, k = (r % 16) / 2, j = r % 2;
  return 32 * half + 4 * k + 2 * lane + j;
}

alignas(32) constexpr uint8_t kZeroValue[64] = {};

// slice8 sets sliced[sliced_pos(r)] to byte r of the n <= 8 values at |y|,
// value p in byte p (zero for p >= n).
template <class O>
ZOR_KERNEL_FN inline void slice8(uint64_t* sliced, const gf448_v* y, unsigned n) {
  for (unsigned half = 0; half < 2; half++) {
    typename O::V r[8];
    for (unsigned p = 0; p < 8; p++) {
      const uint8_t* src = p < n ? reinterpret_cast<const uint8_t*>(&y[p]) : kZeroValue;
      r[p] = O::load(src + 32 * half);
    }
    transpose8<O>(r);
    for (unsigned k = 0; k < 8; k++) O::store(sliced + 32 * half + 4 * k, r[k]);
  }
}

// Working memory of the byte-sliced kernels, cleared once per call; the
// pad rows 52..63 of |bytes| and |column| stay zero.
struct SlicedScratch {
  alignas(32) uint64_t sliced[4][64];
  alignas(32) uint8_t nib[ZOR_EXT_BYTES][2][32];
  alignas(32) uint64_t bytes[64][4];
  alignas(32) uint64_t column[64];
  alignas(32) uint8_t rows[8][64];
  SlicedScratch() {
    std::memset(bytes, 0, sizeof bytes);
    std::memset(column, 0, sizeof column);
  }
  ~SlicedScratch() { ct::secure_zero(this, sizeof *this); }
  SlicedScratch(const SlicedScratch&) = delete;
  SlicedScratch& operator=(const SlicedScratch&) = delete;
};

// unslice8 writes the 52-byte entries out + 52 p, p < n <= 8, where byte p
// of s.column[c] is byte c of entry p.
template <class O>
ZOR_KERNEL_FN inline void unslice8(uint8_t* out, SlicedScratch& s, unsigned n) {
  for (unsigned half = 0; half < 2; half++) {
    typename O::V r[8];
    for (unsigned q = 0; q < 8; q++) {
      const uint64_t* b = s.column + 32 * half + q;
      r[q] = O::set4(b[0], b[8], b[16], b[24]);
    }
    transpose8<O>(r);
    // Element j of lane L of r[k] is bytes 32 half + 16 L + 8 (i / 8) .. + 7
    // of entry i % 8, where i = 2k + j.
    for (unsigned k = 0; k < 8; k++) {
      alignas(32) uint64_t q4[4];
      O::store(q4, r[k]);
      for (unsigned lane = 0; lane < 2; lane++)
        for (unsigned j = 0; j < 2; j++) {
          const unsigned i = 2 * k + j;
          std::memcpy(&s.rows[i % 8][32 * half + 16 * lane + 8 * (i / 8)], &q4[2 * lane + j], 8);
        }
    }
  }
  for (unsigned p = 0; p < n; p++)
    std::memcpy(out + ZOR_PUB_M_BYTES * p, s.rows[p], ZOR_PUB_M_BYTES);
}

// gfni_batch8 sets the n <= 8 entries at out + 52 p to G(y[p]).
template <class O>
ZOR_KERNEL_FN inline void gfni_batch8(uint8_t* out, const zor_outmap& g, const gf448_v* y,
                                      unsigned n, SlicedScratch& s) {
  using V = typename O::V;
  constexpr unsigned kAcc = ZOR_PUB_M_BYTES / 4;
  static_assert(ZOR_PUB_M_BYTES % 4 == 0, "four output bytes per register");
  slice8<O>(s.sliced[0], y, n);
  V acc[kAcc];
  for (unsigned k = 0; k < kAcc; k++) acc[k] = O::zero();
  for (unsigned r = 0; r < ZOR_EXT_BYTES; r++) {
    const V x = O::bcast64(s.sliced[0] + sliced_pos(r));
    for (unsigned k = 0; k < kAcc; k++)
      acc[k] = O::xor_(acc[k], O::affine(x, O::load(g.blocks[r] + 4 * k)));
  }
  // Element l of acc[k] is output byte 4k + l of the eight values.
  for (unsigned k = 0; k < kAcc; k++) O::store(s.column + 4 * k, acc[k]);
  unslice8<O>(out, s, n);
}

// gfni_outmap is a zor_outmap_fn over the operations O.
template <class O>
ZOR_KERNEL_FN void gfni_outmap(uint8_t* out, const zor_outmap& g, const gf448_v* y, unsigned n) {
  SlicedScratch s;
  for (unsigned p = 0; p < n; p += 8)
    gfni_batch8<O>(out + ZOR_PUB_M_BYTES * p, g, y + p, n - p < 8 ? n - p : 8, s);
}

// nibble_batch32 sets the n <= 32 entries at out + 52 p to G(y[p]).
template <class O>
ZOR_KERNEL_FN inline void nibble_batch32(uint8_t* out, const zor_outmap& g, const gf448_v* y,
                                         unsigned n, SlicedScratch& s) {
  using V = typename O::V;
  constexpr unsigned kGroup = ZOR_PUB_M_BYTES / 4;  // output bytes per pass
  for (unsigned q = 0; q < 4; q++) {
    const unsigned m = n > 8 * q ? (n - 8 * q < 8 ? n - 8 * q : 8) : 0;
    slice8<O>(s.sliced[q], y + 8 * q, m);
  }
  // nib[r][h]: nibble h of byte r of the 32 values.
  const uint64_t low4_bits = 0x0f0f0f0f0f0f0f0full;
  const V low4 = O::bcast64(&low4_bits);
  for (unsigned r = 0; r < ZOR_EXT_BYTES; r++) {
    const unsigned at = sliced_pos(r);
    const V x = O::set4(s.sliced[0][at], s.sliced[1][at], s.sliced[2][at], s.sliced[3][at]);
    O::store(s.nib[r][0], O::and_(x, low4));
    O::store(s.nib[r][1], O::and_(O::srli16_4(x), low4));
  }
  // bytes[c][q]: output byte c of values 8q .. 8q + 7.
  for (unsigned c0 = 0; c0 < ZOR_PUB_M_BYTES; c0 += kGroup) {
    V acc[kGroup];
    for (unsigned k = 0; k < kGroup; k++) acc[k] = O::zero();
    for (unsigned r = 0; r < ZOR_EXT_BYTES; r++) {
      const V lo = O::load(s.nib[r][0]), hi = O::load(s.nib[r][1]);
      for (unsigned k = 0; k < kGroup; k++) {
        const V a = O::shuffle8(O::bcast128(g.nibbles[r][0][c0 + k]), lo);
        const V b = O::shuffle8(O::bcast128(g.nibbles[r][1][c0 + k]), hi);
        acc[k] = O::xor_(acc[k], O::xor_(a, b));
      }
    }
    for (unsigned k = 0; k < kGroup; k++) O::store(s.bytes[c0 + k], acc[k]);
  }
  for (unsigned q = 0; q < 4 && 8 * q < n; q++) {
    for (unsigned c = 0; c < ZOR_PUB_M_BYTES; c++) s.column[c] = s.bytes[c][q];
    unslice8<O>(out + ZOR_PUB_M_BYTES * 8 * q, s, n - 8 * q < 8 ? n - 8 * q : 8);
  }
}

// nibble_outmap is a zor_outmap_fn over the operations O.
template <class O>
ZOR_KERNEL_FN void nibble_outmap(uint8_t* out, const zor_outmap& g, const gf448_v* y, unsigned n) {
  SlicedScratch s;
  for (unsigned p = 0; p < n; p += 32)
    nibble_batch32<O>(out + ZOR_PUB_M_BYTES * p, g, y + p, n - p < 32 ? n - p : 32, s);
}

}  // namespace

}  // namespace zor
