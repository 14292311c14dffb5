// The byte-affine output map on the GF(2^8) affine instruction over 256-bit
// lanes (GFNI with AVX2), chosen at run time where the CPU has it.
#include <immintrin.h>

// Binds the shared kernel templates to real intrinsics. The macro must precede the include because
// the templates carry it, and callers must first check that the CPU has both GFNI and AVX2.
#define ZOR_GFNI_FN __attribute__((target("gfni,avx2")))
#include "zor_outmap_gfni.h"

namespace {

struct GfniOps {
  using V = __m256i;
  ZOR_GFNI_FN static V zero() { return _mm256_setzero_si256(); }
  ZOR_GFNI_FN static V load(const void* p) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
  }
  ZOR_GFNI_FN static void store(void* p, V v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
  // All four lanes get the same eight bytes, so one affine call with four matrices yields four
  // output bytes for each of eight values.
  ZOR_GFNI_FN static V bcast64(const uint64_t* p) {
    return _mm256_set1_epi64x(static_cast<long long>(*p));
  }
  ZOR_GFNI_FN static V xor_(V a, V b) { return _mm256_xor_si256(a, b); }
  // The zero constant keeps the map linear, so gfni_batch8 can XOR the per-byte results together.
  ZOR_GFNI_FN static V affine(V x, V a) { return _mm256_gf2p8affine_epi64_epi8(x, a, 0); }
  ZOR_GFNI_FN static V unpacklo8(V a, V b) { return _mm256_unpacklo_epi8(a, b); }
  ZOR_GFNI_FN static V unpackhi8(V a, V b) { return _mm256_unpackhi_epi8(a, b); }
  ZOR_GFNI_FN static V unpacklo16(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
  ZOR_GFNI_FN static V unpackhi16(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
  ZOR_GFNI_FN static V unpacklo32(V a, V b) { return _mm256_unpacklo_epi32(a, b); }
  ZOR_GFNI_FN static V unpackhi32(V a, V b) { return _mm256_unpackhi_epi32(a, b); }
  // The intrinsic takes the highest lane first, hence the reversed arguments.
  ZOR_GFNI_FN static V set4(uint64_t a0, uint64_t a1, uint64_t a2, uint64_t a3) {
    return _mm256_set_epi64x(static_cast<long long>(a3), static_cast<long long>(a2),
                             static_cast<long long>(a1), static_cast<long long>(a0));
  }
};

}  // namespace

// Writes 52 * n bytes; n = 11 runs as batches of 8 and 3, the second padded with zero inputs.
ZOR_GFNI_FN void zor_outmap_gfni(uint8_t* out, const zor_outmap& g, const gf448_v* y, unsigned n) {
  gfni_outmap<GfniOps>(out, g, y, n);
}
