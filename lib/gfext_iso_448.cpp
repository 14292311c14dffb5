// Basis conversion between the polynomial and the tower form of GF(2^448):
// a GF(2) matrix times a 448-bit vector, as masked exclusive-ors of rows.
#include "gfext_iso_448.h"

#include <immintrin.h>

#include "bytes.h"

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

// Stores words 0..6 of a result: exactly 56 bytes.
void store56(uint8_t* out, __m256i lo, __m128i w45, __m128i w6) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), lo);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), w45);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 48), w6);
}

// Sums the four lanes of each accumulator into one word.
void store_lane_sums(uint8_t* out, const __m256i (&acc)[7]) {
  __m256i h[4];  // h[i] = lanes (0^2, 1^3) of acc[2i] and of acc[2i+1]
  for (int i = 0; i < 3; i++)
    h[i] = _mm256_xor_si256(_mm256_permute2x128_si256(acc[2 * i], acc[2 * i + 1], 0x20),
                            _mm256_permute2x128_si256(acc[2 * i], acc[2 * i + 1], 0x31));
  h[3] = _mm256_xor_si256(acc[6], _mm256_permute2x128_si256(acc[6], acc[6], 0x11));
  // (h0, h1) -> words 0..3, (h2, h3) -> words 4..6.
  const __m256i lo =
      _mm256_xor_si256(_mm256_unpacklo_epi64(h[0], h[1]), _mm256_unpackhi_epi64(h[0], h[1]));
  const __m256i hi =
      _mm256_xor_si256(_mm256_unpacklo_epi64(h[2], h[3]), _mm256_unpackhi_epi64(h[2], h[3]));
  // lo = (w0, w2, w1, w3) by 128-bit halves; restore the word order.
  store56(out, _mm256_permute4x64_epi64(lo, 0xd8),
          _mm256_castsi256_si128(_mm256_permute4x64_epi64(hi, 0xd8)),
          _mm256_extracti128_si256(_mm256_permute4x64_epi64(hi, 0xd8), 1));
}

// Interleaved tables: per block of four rows one mask vector, whose lane k is
// all ones when the input bit of row k is set, and seven AND/XOR pairs. The
// bits are taken from the top of each word down, so one 4-bit shift moves the
// next four to the sign positions. The inner loop is fully unrolled so that the
// seven accumulators stay in registers at any optimisation level.
void convert_interleaved(uint8_t* out, const Interleaved& t, const uint8_t* in) {
  __m256i acc[7];
  for (auto& a : acc) a = _mm256_setzero_si256();
  const __m256i zero = _mm256_setzero_si256();
  for (int w = 0; w < 7; w++) {
    __m256i v = _mm256_sllv_epi64(_mm256_set1_epi64x(static_cast<long long>(load_le64(in + 8 * w))),
                                  _mm256_set_epi64x(0, 1, 2, 3));
    for (int j = 16 * w; j < 16 * w + 16; j++) {
      const __m256i m = _mm256_cmpgt_epi64(zero, v);
      v = _mm256_slli_epi64(v, 4);
#pragma GCC unroll 7
      for (int p = 0; p < 7; p++) {
        const __m256i row = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.q[j][p]));
        acc[p] = _mm256_xor_si256(acc[p], _mm256_and_si256(m, row));
      }
    }
  }
  store_lane_sums(out, acc);
}

// Any other table: rows of 64 bytes as two 32-byte lanes, one mask per row;
// bytes 56..63 of the rows land only in the unstored tail.
void convert_rows(uint8_t* out, const uint8_t (*table)[64], const uint8_t* in) {
  __m256i a0 = _mm256_setzero_si256(), a1 = _mm256_setzero_si256();
  const __m256i zero = _mm256_setzero_si256();
  for (int w = 0; w < 7; w++) {
    __m256i v = _mm256_set1_epi64x(static_cast<long long>(load_le64(in + 8 * w)));
    for (int i = 64 * w + 63; i >= 64 * w; i--) {
      const __m256i m = _mm256_cmpgt_epi64(zero, v);
      v = _mm256_add_epi64(v, v);
      const __m256i* row = reinterpret_cast<const __m256i*>(table[i]);
      a0 = _mm256_xor_si256(a0, _mm256_and_si256(m, _mm256_loadu_si256(row)));
      a1 = _mm256_xor_si256(a1, _mm256_and_si256(m, _mm256_loadu_si256(row + 1)));
    }
  }
  store56(out, a0, _mm256_castsi256_si128(a1), _mm256_extracti128_si256(a1, 1));
}

}  // namespace

void gfext_iso_convert(uint8_t* out, const uint8_t (*table)[64], const uint8_t* in) {
  // The choice depends only on which table is passed, never on the values.
  if (table == gf2448to25656)
    convert_interleaved(out, kToTower, in);
  else if (table == gf25656to2448)
    convert_interleaved(out, kFromTower, in);
  else
    convert_rows(out, table, in);
}

}  // namespace zor
