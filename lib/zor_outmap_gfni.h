// The byte-affine form of the output map G, written once over a thin layer
// of vector operations so that the library builds it on the GF(2^8) affine
// instruction and the tests build the same code on a portable emulation.
//
// Eight values go through at a time. Their 56 bytes are transposed so that
// one 64-bit lane holds byte r of all eight; each affine transform applies
// the 8x8 block (r, c) of G to the eight bytes at once, and the sums over r
// are the eight values' output byte c, which a second transpose hands back.
// Every address depends on r and c alone.
//
// Before including: define ZOR_GFNI_FN as the attributes of the kernel
// functions (a target attribute, or nothing for the emulation). The
// operations class O provides a 256-bit type V and zero, load, store,
// bcast64, xor_, affine (the instruction with a zero constant: byte j of
// lane l becomes A_l x_j), in-lane unpacklo/unpackhi of 8, 16 and 32-bit
// elements, and set4 (four 64-bit lanes, lane 0 first). Each including
// source gets its own copy.
#pragma once
#include <cstdint>
#include <cstring>

#include "zor_internal.h"

namespace {

// transpose8 transposes, in each 128-bit lane, the 8 x 16 byte matrix whose
// rows are r[0..7]: afterwards 64-bit element j of lane L of r[k] holds byte
// 2k + j of that lane of every input row, row p in byte p.
template <class O>
ZOR_GFNI_FN inline void transpose8(typename O::V r[8]) {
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

// gfni_batch8 sets the n <= 8 entries at out + 52 p to G(y[p]).
template <class O>
ZOR_GFNI_FN inline void gfni_batch8(uint8_t* out, const zor_outmap& g, const gf448_v* y,
                                    unsigned n) {
  using V = typename O::V;
  constexpr unsigned kOut = ZOR_PUB_M_BYTES, kAcc = kOut / 4;
  static_assert(kOut % 4 == 0, "four output bytes per register");
  alignas(32) static const uint8_t kZero[64] = {};
  alignas(32) uint64_t sliced[64];
  for (unsigned half = 0; half < 2; half++) {
    V r[8];
    for (unsigned p = 0; p < 8; p++) {
      const uint8_t* src = p < n ? reinterpret_cast<const uint8_t*>(&y[p]) : kZero;
      r[p] = O::load(src + 32 * half);
    }
    transpose8<O>(r);
    for (unsigned k = 0; k < 8; k++) O::store(sliced + 32 * half + 4 * k, r[k]);
  }
  V acc[kAcc];
  for (unsigned k = 0; k < kAcc; k++) acc[k] = O::zero();
  for (unsigned r = 0; r < ZOR_EXT_BYTES; r++) {
    const V x = O::bcast64(sliced + sliced_pos(r));
    for (unsigned k = 0; k < kAcc; k++)
      acc[k] = O::xor_(acc[k], O::affine(x, O::load(g.blocks[r] + 4 * k)));
  }
  // Lane l of acc[k] is output byte 4k + l of the eight values.
  alignas(32) uint64_t bytes[64] = {};
  for (unsigned k = 0; k < kAcc; k++) O::store(bytes + 4 * k, acc[k]);
  alignas(32) uint8_t rows[8][64];
  for (unsigned half = 0; half < 2; half++) {
    V r[8];
    for (unsigned q = 0; q < 8; q++) {
      const uint64_t* b = bytes + 32 * half + q;
      r[q] = O::set4(b[0], b[8], b[16], b[24]);
    }
    transpose8<O>(r);
    // Element j of lane L of r[k] is bytes 32 half + 16 L + 8 (i / 8) .. + 7
    // of value i % 8, where i = 2k + j.
    for (unsigned k = 0; k < 8; k++) {
      alignas(32) uint64_t q4[4];
      O::store(q4, r[k]);
      for (unsigned lane = 0; lane < 2; lane++)
        for (unsigned j = 0; j < 2; j++) {
          const unsigned i = 2 * k + j;
          std::memcpy(&rows[i % 8][32 * half + 16 * lane + 8 * (i / 8)], &q4[2 * lane + j], 8);
        }
    }
  }
  for (unsigned p = 0; p < n; p++) std::memcpy(out + kOut * p, rows[p], kOut);
  ct::secure_zero(sliced, sizeof sliced);
  ct::secure_zero(bytes, sizeof bytes);
  ct::secure_zero(rows, sizeof rows);
}

// gfni_outmap is a zor_outmap_fn over the operations O.
template <class O>
ZOR_GFNI_FN void gfni_outmap(uint8_t* out, const zor_outmap& g, const gf448_v* y, unsigned n) {
  for (unsigned p = 0; p < n; p += 8)
    gfni_batch8<O>(out + ZOR_PUB_M_BYTES * p, g, y + p, n - p < 8 ? n - p : 8);
}

}  // namespace
