// Basis conversion between the polynomial and the tower form of GF(2^448):
// a GF(2) matrix times a 448-bit vector, as masked exclusive-ors of rows.
#include "gfext_iso_448.h"

#include <cstring>

#include "bytes.h"
#include "cpu.h"

namespace zor {

#include "gfext_iso_448_tables.inc"

namespace {

// The two constant tables again, four rows interleaved: block 16w + 15 - g
// holds rows 64w + 4g .. 64w + 4g + 3 (the bits of input word w from the top
// down, in memory order), and vector p of a block has word p of its row k in
// lane k. A block is seven vectors (no padding) that share one mask vector,
// so a row costs four vector operations instead of six.
struct Interleaved {
  alignas(32) uint64_t q[112][7][4];
};

constexpr uint64_t row_word(const uint8_t (&t)[448][64], int row, int word) {
  uint64_t v = 0;
  for (int b = 7; b >= 0; b--) v = (v << 8) | t[row][8 * word + b];
  return v;
}

constexpr Interleaved interleave(const uint8_t (&t)[448][64]) {
  Interleaved r{};
  for (int j = 0; j < 112; j++) {
    const int first_row = 64 * (j / 16) + 4 * (15 - j % 16);
    for (int p = 0; p < 7; p++)
      for (int k = 0; k < 4; k++) r.q[j][p][k] = row_word(t, first_row + k, p);
  }
  return r;
}

constexpr Interleaved kToTower = interleave(gf2448to25656);
constexpr Interleaved kFromTower = interleave(gf25656to2448);

// The compiler's generic vectors of four words (may_alias: they overlay the
// words of the tables and of the results). The conversions are built once
// for the build's own target and once for AVX2, each on its widest registers.
typedef uint64_t u64x4 __attribute__((vector_size(32), may_alias));
#define ZOR_INLINE inline __attribute__((always_inline))

// Interleaved tables: per block of four rows one mask vector, whose lane k is
// all ones when the input bit of row k is set, and seven AND/XOR pairs. The
// bits are taken from the top of each word down, so one 4-bit shift moves the
// next four to the sign positions. The inner loop is fully unrolled so that the
// seven accumulators stay in registers at any optimisation level.
ZOR_INLINE void convert_interleaved(uint8_t* out, const Interleaved& t, const uint8_t* in) {
  u64x4 acc[7] = {};
  for (int w = 0; w < 7; w++) {
    const uint64_t x = load_le64(in + 8 * w);
    u64x4 v = {x << 3, x << 2, x << 1, x};
    for (int j = 16 * w; j < 16 * w + 16; j++) {
      const u64x4 m = -(v >> 63);
      v <<= 4;
      const u64x4* row = reinterpret_cast<const u64x4*>(t.q[j]);
#pragma GCC unroll 7
      for (int p = 0; p < 7; p++) acc[p] ^= m & row[p];
    }
  }
  // Word p of the result is the sum of the four lanes of acc[p].
  for (int p = 0; p < 7; p++)
    store_le64(out + 8 * p, acc[p][0] ^ acc[p][1] ^ acc[p][2] ^ acc[p][3]);
}

// Any other table: rows of 64 bytes as two 32-byte halves, one mask per
// row; bytes 56..63 of the rows land only in the unstored tail.
ZOR_INLINE void convert_rows(uint8_t* out, const uint8_t (*table)[64], const uint8_t* in) {
  u64x4 a0 = {}, a1 = {};
  for (int w = 0; w < 7; w++) {
    uint64_t x = load_le64(in + 8 * w);
    for (int i = 64 * w + 63; i >= 64 * w; i--) {
      const u64x4 m = u64x4{} + (0 - (x >> 63));
      x <<= 1;
      const u64x4* row = reinterpret_cast<const u64x4*>(table[i]);
      a0 ^= m & row[0];
      a1 ^= m & row[1];
    }
  }
  uint64_t words[8];
  std::memcpy(words, &a0, 32);
  std::memcpy(words + 4, &a1, 32);
  std::memcpy(out, words, 56);
}

ZOR_INLINE void convert(uint8_t* out, const uint8_t (*table)[64], const uint8_t* in) {
  // The choice depends only on which table is passed, never on the values.
  if (table == gf2448to25656)
    convert_interleaved(out, kToTower, in);
  else if (table == gf25656to2448)
    convert_interleaved(out, kFromTower, in);
  else
    convert_rows(out, table, in);
}

void convert_plain(uint8_t* out, const uint8_t (*table)[64], const uint8_t* in) {
  convert(out, table, in);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void convert_avx2(uint8_t* out, const uint8_t (*table)[64],
                                                  const uint8_t* in) {
  convert(out, table, in);
}
#endif

}  // namespace

void gfext_iso_convert(uint8_t* out, const uint8_t (*table)[64], const uint8_t* in) {
#if defined(__x86_64__)
  if (cpu_has(CPU_PCLMUL_AVX2)) return convert_avx2(out, table, in);
#endif
  convert_plain(out, table, in);
}

}  // namespace zor
