// The output map G of public key derivation (polynomial form to tower form,
// then the public columns of M_T) applied to batches of field elements: the
// masked-row kernel (the reference, and the portable path's kernel), the
// tables of the byte-sliced kernels, and the trapdoor's kernel table.
#include <atomic>
#include <cstring>

#include "cpu.h"
#include "ct.h"
#include "trapdoor/internal.h"

namespace zor {

namespace {

constexpr unsigned kEntry = ZOR_PUB_M_BYTES;

// apply_rows sets the 52 bytes at out + 52 p to G(y[p]) for N values at
// once, so that each row of G is loaded once for all of them: 448 masked row
// additions per value, the masks taken from the sign bits of the doubled
// words of y.
// On the compiler's generic vectors: a row is two 32-byte halves.
typedef uint64_t u64x4 __attribute__((vector_size(32)));

template <unsigned N>
void apply_rows(uint8_t* out, const uint8_t (*g)[64], const gf448_v* y) {
  uint64_t w[N][8];
  for (unsigned p = 0; p < N; p++) gf448_store(reinterpret_cast<uint8_t*>(w[p]), y[p]);
  u64x4 acc[N][2] = {};
  for (unsigned q = 0; q < 7; q++) {
    uint64_t t[N];
    for (unsigned p = 0; p < N; p++) t[p] = w[p][q];
    const uint8_t* top = g[64 * q + 63];
    // Bit 63 - s of the word sits in the sign bit after s doublings.
    for (unsigned s = 0; s < 64; s++) {
      u64x4 r[2];
      std::memcpy(r, top - 64 * s, sizeof r);
      for (unsigned p = 0; p < N; p++) {
        const uint64_t bit = 0 - (t[p] >> 63);
        const u64x4 m = {bit, bit, bit, bit};
        acc[p][0] ^= r[0] & m;
        acc[p][1] ^= r[1] & m;
        t[p] += t[p];
      }
    }
  }
  for (unsigned p = 0; p < N; p++) std::memcpy(out + kEntry * p, acc[p], kEntry);
  ct::secure_zero(w, sizeof w);
  ct::secure_zero(acc, sizeof acc);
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

// Widest first. The masked-row form is the portable one.
constexpr cpu_kernel<zor_outmap_fn> kOutmap[] = {
#if defined(__x86_64__)
    {CPU_GFNI, ZOR_OUTMAP_GFNI, zor_outmap_gfni},
    {CPU_PCLMUL_AVX2, ZOR_OUTMAP_NIBBLE, zor_outmap_nibble},
#endif
    {0, ZOR_OUTMAP_MASKED, zor_outmap_masked},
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
