// The output map G of public key derivation (polynomial form to tower form,
// then the public columns of M_T) applied to batches of field elements: the
// masked-row reference, the nibble-table kernel on AVX2, the tables of the
// byte-sliced kernels, and the trapdoor's kernel table.
#include <immintrin.h>

#include <atomic>
#include <cstring>

#include "cpu.h"
#include "ct.h"
#include "trapdoor/internal.h"
#define ZOR_KERNEL_FN
#include "trapdoor/outmap_kernels.h"

namespace zor {

namespace {

constexpr unsigned kEntry = ZOR_PUB_M_BYTES;

// apply_rows sets the 52 bytes at out + 52 p to G(y[p]) for N values at
// once, so that each row of G is loaded once for all of them: 448 masked row
// additions per value, the masks taken from the sign bits of the doubled
// words of y.
template <unsigned N>
void apply_rows(uint8_t* out, const uint8_t (*g)[64], const gf448_v* y) {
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
    uint8_t* o = out + kEntry * p;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), a0[p]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 32), _mm256_castsi256_si128(a1[p]));
    const uint32_t tail = static_cast<uint32_t>(_mm256_extract_epi32(a1[p], 4));
    std::memcpy(o + 48, &tail, 4);
  }
  ct::secure_zero(w, sizeof w);
}

// transpose_bits8 transposes the 8x8 bit matrix whose row b is byte b of
// |x|: bit i of byte b moves to bit b of byte i.
uint64_t transpose_bits8(uint64_t x) {
  uint64_t t = (x ^ (x >> 7)) & 0x00aa00aa00aa00aaull;
  x ^= t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000cccc0000ccccull;
  x ^= t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000f0f0f0f0ull;
  x ^= t ^ (t << 28);
  return x;
}

}  // namespace

void zor_outmap_masked(uint8_t* out, const zor_outmap& g, const gf448_v* y, unsigned n) {
  unsigned p = 0;
  for (; p + 4 <= n; p += 4) apply_rows<4>(out + kEntry * p, g.rows, y + p);
  for (; p < n; p++) apply_rows<1>(out + kEntry * p, g.rows, y + p);
}

void zor_outmap_nibble(uint8_t* out, const zor_outmap& g, const gf448_v* y, unsigned n) {
  nibble_outmap<Avx2Ops>(out, g, y, n);
}

void zor_outmap_tables(zor_outmap& g) {
  // Entry v of a nibble table is the sum of the rows of the bits of v: the
  // entry without v's lowest bit plus that bit's row.
  for (unsigned r = 0; r < ZOR_EXT_BYTES; r++)
    for (unsigned h = 0; h < 2; h++)
      for (unsigned c = 0; c < kEntry; c++) {
        uint8_t* t = g.nibbles[r][h][c];
        t[0] = 0;
        for (unsigned v = 1; v < 16; v++)
          t[v] = t[v & (v - 1)] ^ g.rows[8 * r + 4 * h + __builtin_ctz(v)][c];
      }
  for (unsigned r = 0; r < ZOR_EXT_BYTES; r++)
    for (unsigned c = 0; c < kEntry; c++) {
      uint64_t w = 0;  // byte b: byte c of row 8r + b
      for (unsigned b = 0; b < 8; b++) w |= uint64_t{g.rows[8 * r + b][c]} << (8 * b);
      // Byte i of the transpose feeds output bit i; the instruction reads
      // the matrix row of output bit i from byte 7 - i.
      g.blocks[r][c] = __builtin_bswap64(transpose_bits8(w));
    }
}

namespace {

// Widest first. The masked-row form is the reference only: the nibble
// kernel (AVX2 byte shuffles) is the baseline.
constexpr cpu_kernel<zor_outmap_fn> kOutmap[] = {
    {CPU_GFNI, ZOR_OUTMAP_GFNI, zor_outmap_gfni},
    {0, ZOR_OUTMAP_NIBBLE, zor_outmap_nibble},
};

std::atomic<unsigned long> g_outmap_runs[ZOR_OUTMAP_KERNELS];

}  // namespace

zor_outmap_fn zor_outmap_kernel() {
  return cpu_pick(kOutmap).fn;
}

zor_outmap_fn zor_outmap_take() {
  const auto& k = cpu_pick(kOutmap);
  g_outmap_runs[k.id].fetch_add(1, std::memory_order_relaxed);
  return k.fn;
}

unsigned long zor_outmap_runs(int kernel) {
  return g_outmap_runs[kernel].load(std::memory_order_relaxed);
}

}  // namespace zor
