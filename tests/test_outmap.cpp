// The output map kernels of public key derivation against the masked-row
// reference: the nibble-table and the byte-affine kernels built on a
// portable emulation of their vector operations (run everywhere), the same
// kernels on the real instructions (the affine one where the CPU has GFNI),
// and the kernel choice.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cpu.h"
#include "trapdoor/internal.h"
#define ZOR_KERNEL_FN
#include "trapdoor/outmap_kernels.h"

using namespace zor;

namespace {

using Bytes = std::vector<uint8_t>;
constexpr unsigned kEntry = ZOR_PUB_M_BYTES;

// The kernel's operations in plain C++, element by element as the
// instructions define them.
struct EmuOps {
  struct V {
    uint8_t b[32];
  };
  static V zero() { return V{}; }
  static V load(const void* p) {
    V v;
    std::memcpy(v.b, p, 32);
    return v;
  }
  static void store(void* p, V v) { std::memcpy(p, v.b, 32); }
  static V bcast64(const uint64_t* p) {
    V v;
    for (int l = 0; l < 4; l++) std::memcpy(v.b + 8 * l, p, 8);
    return v;
  }
  static V bcast128(const uint8_t* p) {
    V v;
    for (int l = 0; l < 2; l++) std::memcpy(v.b + 16 * l, p, 16);
    return v;
  }
  static V xor_(V a, V b) {
    for (int i = 0; i < 32; i++) a.b[i] ^= b.b[i];
    return a;
  }
  static V and_(V a, V b) {
    for (int i = 0; i < 32; i++) a.b[i] &= b.b[i];
    return a;
  }
  // A logical right shift by 4 of each 16-bit element.
  static V srli16_4(V a) {
    V r;
    for (int i = 0; i < 32; i += 2) {
      const unsigned w = (a.b[i] | a.b[i + 1] << 8) >> 4;
      r.b[i] = static_cast<uint8_t>(w);
      r.b[i + 1] = static_cast<uint8_t>(w >> 8);
    }
    return r;
  }
  // The byte shuffle: in each 128-bit lane, byte i becomes byte idx[i] & 15
  // of the lane of |table|, or zero where bit 7 of idx[i] is set.
  static V shuffle8(V table, V idx) {
    V r;
    for (int i = 0; i < 32; i++)
      r.b[i] = (idx.b[i] & 0x80) ? 0 : table.b[16 * (i / 16) + (idx.b[i] & 15)];
    return r;
  }
  // The affine byte transform with a zero constant: bit i of result byte j
  // of 64-bit lane l is the parity of x.byte[j] AND byte 7 - i of the
  // lane's matrix.
  static V affine(V x, V a) {
    V r;
    for (int l = 0; l < 4; l++)
      for (int j = 0; j < 8; j++) {
        unsigned out = 0;
        for (int i = 0; i < 8; i++)
          out |= static_cast<unsigned>(__builtin_parity(a.b[8 * l + 7 - i] & x.b[8 * l + j])) << i;
        r.b[8 * l + j] = static_cast<uint8_t>(out);
      }
    return r;
  }
  // Interleave the low (or high) halves of E-byte elements of a and b in
  // each 128-bit lane: a0 b0 a1 b1 ...
  template <int E>
  static V unpack(V a, V b, bool high) {
    V r;
    constexpr int n = 16 / E;
    for (int lane = 0; lane < 2; lane++)
      for (int i = 0; i < n / 2; i++) {
        const int src = 16 * lane + E * (i + (high ? n / 2 : 0));
        std::memcpy(r.b + 16 * lane + E * (2 * i), a.b + src, E);
        std::memcpy(r.b + 16 * lane + E * (2 * i + 1), b.b + src, E);
      }
    return r;
  }
  static V unpacklo8(V a, V b) { return unpack<1>(a, b, false); }
  static V unpackhi8(V a, V b) { return unpack<1>(a, b, true); }
  static V unpacklo16(V a, V b) { return unpack<2>(a, b, false); }
  static V unpackhi16(V a, V b) { return unpack<2>(a, b, true); }
  static V unpacklo32(V a, V b) { return unpack<4>(a, b, false); }
  static V unpackhi32(V a, V b) { return unpack<4>(a, b, true); }
  static V set4(uint64_t a0, uint64_t a1, uint64_t a2, uint64_t a3) {
    V v;
    const uint64_t q[4] = {a0, a1, a2, a3};
    std::memcpy(v.b, q, 32);
    return v;
  }
};

uint8_t reverse_bits(uint8_t x) {
  uint8_t r = 0;
  for (int i = 0; i < 8; i++) r = static_cast<uint8_t>(r | ((x >> i) & 1) << (7 - i));
  return r;
}

uint8_t affine_byte(uint64_t matrix, uint8_t x) {
  EmuOps::V a = EmuOps::bcast64(&matrix), v{};
  v.b[0] = x;
  return EmuOps::affine(v, a).b[0];
}

// The emulation reproduces the instruction's documented matrices: the
// identity, the bit reversal, and the parity row.
TEST(OutmapEmulation, AffineMatchesKnownMatrices) {
  for (unsigned x = 0; x < 256; x++) {
    const auto b = static_cast<uint8_t>(x);
    EXPECT_EQ(affine_byte(0x0102040810204080ull, b), b);
    EXPECT_EQ(affine_byte(0x8040201008040201ull, b), reverse_bits(b));
    EXPECT_EQ(affine_byte(0xff00000000000000ull, b), __builtin_parity(x));
  }
}

// The emulated operations the nibble form shares with the affine form match
// the AVX2 instructions on random data (shuffle indices with bit 7 set
// included), so the emulated affine kernel differs from the real one in
// the affine transform alone.
#if defined(__x86_64__)
__attribute__((target("avx2"))) bool same(const EmuOps::V& e, __m256i h) {
  alignas(32) uint8_t hb[32];
  Avx2Ops::store(hb, h);
  return std::memcmp(e.b, hb, 32) == 0;
}

// The number of (operation, input) pairs on which the two differ.
__attribute__((target("avx2"))) int shared_operation_mismatches() {
  std::mt19937_64 g(22);
  int bad = 0;
  for (int n = 0; n < 200; n++) {
    alignas(32) uint8_t a[32], b[32];
    for (auto& x : a) x = static_cast<uint8_t>(g());
    for (auto& x : b) x = static_cast<uint8_t>(g());
    const EmuOps::V ea = EmuOps::load(a), eb = EmuOps::load(b);
    const __m256i ha = Avx2Ops::load(a), hb = Avx2Ops::load(b);
    bad += !same(EmuOps::unpacklo8(ea, eb), Avx2Ops::unpacklo8(ha, hb));
    bad += !same(EmuOps::unpackhi8(ea, eb), Avx2Ops::unpackhi8(ha, hb));
    bad += !same(EmuOps::unpacklo16(ea, eb), Avx2Ops::unpacklo16(ha, hb));
    bad += !same(EmuOps::unpackhi16(ea, eb), Avx2Ops::unpackhi16(ha, hb));
    bad += !same(EmuOps::unpacklo32(ea, eb), Avx2Ops::unpacklo32(ha, hb));
    bad += !same(EmuOps::unpackhi32(ea, eb), Avx2Ops::unpackhi32(ha, hb));
    bad += !same(EmuOps::shuffle8(ea, eb), Avx2Ops::shuffle8(ha, hb));
    bad += !same(EmuOps::srli16_4(ea), Avx2Ops::srli16_4(ha));
    bad += !same(EmuOps::and_(ea, eb), Avx2Ops::and_(ha, hb));
    bad += !same(EmuOps::xor_(ea, eb), Avx2Ops::xor_(ha, hb));
    uint64_t q[4];
    std::memcpy(q, a, 32);
    bad += !same(EmuOps::bcast64(q + 1), Avx2Ops::bcast64(q + 1));
    bad += !same(EmuOps::bcast128(a + 16), Avx2Ops::bcast128(a + 16));
    bad += !same(EmuOps::set4(q[3], q[0], q[2], q[1]), Avx2Ops::set4(q[3], q[0], q[2], q[1]));
  }
  return bad;
}

TEST(OutmapEmulation, SharedOperationsMatchAvx2) {
  if (!cpu_has(CPU_PCLMUL_AVX2)) GTEST_SKIP() << "AVX2 unavailable on this CPU";
  EXPECT_EQ(shared_operation_mismatches(), 0);
}
#endif

// A random output map (rows G(x^k) of 52 bytes) with its blocks.
std::unique_ptr<zor_outmap> random_outmap(std::mt19937_64& g) {
  auto m = std::make_unique<zor_outmap>();
  std::memset(m.get(), 0, sizeof *m);
  for (auto& row : m->rows)
    for (unsigned b = 0; b < kEntry; b++) row[b] = static_cast<uint8_t>(g());
  zor_outmap_tables(*m);
  return m;
}

gf448_v element(const uint8_t* bytes) {
  return gf448_load(bytes);
}

// Inputs: zero, all 448 bits set, each single bit, random values, and
// random values with junk in the ignored bytes 56..63.
std::vector<gf448_v> inputs(std::mt19937_64& g) {
  std::vector<gf448_v> ys;
  uint8_t b[ZOR_EXT_BYTES] = {};
  ys.push_back(element(b));
  std::memset(b, 0xff, sizeof b);
  ys.push_back(element(b));
  for (unsigned k = 0; k < ZOR_EXT_BITS; k++) {
    std::memset(b, 0, sizeof b);
    b[k / 8] = static_cast<uint8_t>(1u << (k % 8));
    ys.push_back(element(b));
  }
  for (int n = 0; n < 40; n++) {
    for (auto& x : b) x = static_cast<uint8_t>(g());
    ys.push_back(element(b));
  }
  for (int n = 0; n < 9; n++) {
    gf448_v y;
    for (unsigned i = 0; i < sizeof y; i++)
      reinterpret_cast<uint8_t*>(&y)[i] = static_cast<uint8_t>(g());
    ys.push_back(y);
  }
  return ys;
}

// run applies |kernel| to ys[from .. from + n) into a buffer with a canary
// behind the n entries.
Bytes run(zor_outmap_fn kernel, const zor_outmap& m, const std::vector<gf448_v>& ys, size_t from,
          unsigned n) {
  Bytes out(kEntry * (n + 1), 0xc3);
  kernel(out.data(), m, ys.data() + from, n);
  return out;
}

void expect_matches_masked(zor_outmap_fn kernel) {
  std::mt19937_64 g(21);
  for (int key = 0; key < 2; key++) {
    const auto m = random_outmap(g);
    const std::vector<gf448_v> ys = inputs(g);
    // Whole batches, then every partial batch size at odd offsets.
    EXPECT_EQ(run(kernel, *m, ys, 0, static_cast<unsigned>(ys.size())),
              run(zor_outmap_masked, *m, ys, 0, static_cast<unsigned>(ys.size())));
    for (unsigned n = 1; n <= 17; n++)
      EXPECT_EQ(run(kernel, *m, ys, 3 * n, n), run(zor_outmap_masked, *m, ys, 3 * n, n))
          << "n " << n;
  }
}

// The masked-row kernel itself against G(y) as the sum of the rows of the
// set bits.
TEST(Outmap, MaskedIsSumOfSelectedRows) {
  std::mt19937_64 g(20);
  const auto m = random_outmap(g);
  const std::vector<gf448_v> ys = inputs(g);
  const Bytes got = run(zor_outmap_masked, *m, ys, 0, static_cast<unsigned>(ys.size()));
  for (size_t p = 0; p < ys.size(); p++) {
    uint8_t want[kEntry] = {}, y[64];
    std::memcpy(y, &ys[p], 64);
    for (unsigned k = 0; k < ZOR_EXT_BITS; k++)
      if ((y[k / 8] >> (k % 8)) & 1)
        for (unsigned b = 0; b < kEntry; b++) want[b] ^= m->rows[k][b];
    ASSERT_EQ(0, std::memcmp(got.data() + kEntry * p, want, kEntry)) << "value " << p;
  }
  EXPECT_EQ(Bytes(got.end() - kEntry, got.end()), Bytes(kEntry, 0xc3));
}

struct KernelCase {
  const char* name;
  zor_outmap_fn kernel;
  unsigned needs;  // CPU features
};

class OutmapKernel : public testing::TestWithParam<KernelCase> {};

TEST_P(OutmapKernel, MatchesMasked) {
  const KernelCase& c = GetParam();
  if (!cpu_has(c.needs)) GTEST_SKIP() << c.name << ": the CPU lacks its instructions";
  expect_matches_masked(c.kernel);
}

const KernelCase kOutmapKernels[] = {
    {"nibble_emulated", nibble_outmap<EmuOps>, 0},
    {"gfni_emulated", gfni_outmap<EmuOps>, 0},
#if defined(__x86_64__)
    {"nibble", zor_outmap_nibble, CPU_PCLMUL_AVX2},
    {"gfni", zor_outmap_gfni, CPU_GFNI},
#endif
    {"masked", zor_outmap_masked, 0},
};

INSTANTIATE_TEST_SUITE_P(Kernels, OutmapKernel, testing::ValuesIn(kOutmapKernels),
                         [](const testing::TestParamInfo<KernelCase>& info) {
                           return std::string(info.param.name);
                         });

// Hiding everything selects the portable masked-row kernel, masking GFNI
// the nibble kernel; without the mask the affine kernel runs where the CPU
// has it.
TEST(Outmap, KernelFollowsCpuMask) {
  cpu_set_mask(~0u);
  EXPECT_EQ(zor_outmap_kernel(), &zor_outmap_masked);
#if defined(__x86_64__)
  cpu_set_mask(CPU_GFNI);
  if (!cpu_has(CPU_PCLMUL_AVX2)) GTEST_SKIP() << "AVX2 not available";
  EXPECT_EQ(zor_outmap_kernel(), &zor_outmap_nibble);
  cpu_set_mask(0);
  if (!(cpu_features() & CPU_GFNI)) GTEST_SKIP() << "GFNI not available";
  EXPECT_EQ(zor_outmap_kernel(), &zor_outmap_gfni);
#endif
}

}  // namespace
