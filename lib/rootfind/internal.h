// Private to the root finder: the Frobenius kernels, their shared operand
// layout and the kernel table. Exposed for the tests and benchmarks.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "field_path.h"
#include "gf2ext448.h"

// X^(2^448) mod P is reached by squaring X^512 439 times; each squaring is
// reduced through the sparse term list of P. A product c * m in that
// reduction is accumulated as its 22 or 24 raw partial products (the
// operand layouts below), and the recombination into 14 words runs once per
// output coefficient.
namespace zor {

constexpr unsigned RF_DEG = 513;             // degree of P
constexpr unsigned RF_COEFFS = RF_DEG;       // coefficients of a residue mod P
constexpr unsigned RF_TOP = 2 * RF_DEG - 2;  // top degree of a squared residue
constexpr unsigned RF_SQUARINGS = 448 - 9;   // X^(2^9) = X^512 is already reduced

// The 24 Karatsuba operands of one element as six 256-bit rows; product p
// of a and b is clmul(qa[i], qb[i]) for the position i with rf_product[i] = p.
// Products are numbered as rf_recombine takes them: the low four-word half
// (0..8), the four-word sum of the halves (9..17), the three-word high half
// (18..23). With c = (a0^a4, a1^a5, a2^a6, a3) the rows are
//   (a0, a1 | a2, a3)                  (a0^a1, c0^c1 | a2^a3, c2^c3)
//   (c0, c1 | c2, c3)                  (a0^a2, a1^a3 | c0^c2, c1^c3)
//   (a0^a1^a2^a3, a4 | c0^c1^c2^c3, a6) (a4^a5, a4^a6 | a5^a6, a4^a5^a6)
// so that a 256-bit multiply of a row pairs qwords 0/2 or 1/3; the 128-bit
// kernel reads twelve rows of two words, the 512-bit one three of eight.
struct alignas(64) rf_expanded {
  uint64_t q[24];
};

constexpr int rf_product[24] = {0, 1, 3,  4,  2, 11, 5,  14, 9,  10, 12, 13,
                                6, 7, 15, 16, 8, 18, 17, 19, 20, 22, 21, 23};

static inline void rf_expand(rf_expanded* e, const gf448_v& a) {
  uint64_t w[7];
  for (int i = 0; i < 7; i++) w[i] = v128_word(a.v[i / 2], i % 2);
  const uint64_t c[4] = {w[0] ^ w[4], w[1] ^ w[5], w[2] ^ w[6], w[3]};
  const uint64_t q[24] = {w[0],
                          w[1],
                          w[2],
                          w[3],
                          w[0] ^ w[1],
                          c[0] ^ c[1],
                          w[2] ^ w[3],
                          c[2] ^ c[3],
                          c[0],
                          c[1],
                          c[2],
                          c[3],
                          w[0] ^ w[2],
                          w[1] ^ w[3],
                          c[0] ^ c[2],
                          c[1] ^ c[3],
                          w[0] ^ w[1] ^ w[2] ^ w[3],
                          w[4],
                          c[0] ^ c[1] ^ c[2] ^ c[3],
                          w[6],
                          w[4] ^ w[5],
                          w[4] ^ w[6],
                          w[5] ^ w[6],
                          w[4] ^ w[5] ^ w[6]};
  std::memcpy(e->q, q, sizeof q);
}

// rf_recombine turns 24 (summed) partial products, in product order, into
// the 14-word product, with the field's own Karatsuba recombinations.
static inline gf448_wide rf_recombine(const v128 p[24]) {
  using L = gf448_lane;
  v128 lo[4], sum[4], hi[3], t[6];
  for (int h = 0; h < 2; h++) {
    for (int j = 0; j < 3; j++)
      gf448_lk2_join<L>(&t[2 * j], &t[2 * j + 1], p[9 * h + 3 * j], p[9 * h + 3 * j + 1],
                        p[9 * h + 3 * j + 2]);
    gf448_lk4_join<L>(h ? sum : lo, t, t + 2, t + 4);
  }
  gf448_lk3_join<L>(hi, p + 18);
  return gf448_lmul_join<L>(lo, sum, hi);
}

// A second layout with 22 products instead of 24 (a formula for seven-term
// products in the manner of Montgomery's Karatsuba-like ones): product k is
// (sum of a_i over the bits i of rf22_set[k]) times the same sum of b, and
// coefficient j of the 13 two-word coefficients of the product (at word j)
// is the sum of the products k over the bits of rf22_coeff[j]. Over GF(2)
// such a product is sum a_i b_i + sum (a_i b_j + a_j b_i) over its set's
// pairs, and the sets below are a search's answer to "22 sets whose products
// span the 13 coefficients". Product k sits at word k (k < 21) and product
// 21 at word 22: words 21 and 23 stay zero, so the last row of two words or
// of four (the 128- and 256-bit kernels) needs its low selector only, and
// those kernels do 22 and 11 multiplies per term instead of 24 and 12. The
// 512-bit kernel does six either way and keeps the 24-product layout.
constexpr int RF22_PRODUCTS = 22;
constexpr uint8_t rf22_set[RF22_PRODUCTS] = {0x01, 0x02, 0x20, 0x40, 0x03, 0x14, 0x42, 0x60,
                                             0x32, 0x68, 0x17, 0x2e, 0x33, 0x36, 0x39, 0x5c,
                                             0x65, 0x72, 0x37, 0x3d, 0x5b, 0x6d};
constexpr uint32_t rf22_coeff[13] = {0x000001, 0x000013, 0x043102, 0x2d5280, 0x30b679,
                                     0x087422, 0x22e554, 0x15d994, 0x1b2b98, 0x38f9e9,
                                     0x0201ca, 0x00008c, 0x000008};
constexpr int rf22_word(int k) {
  return k < 21 ? k : 22;
}

// Forced inline: the squaring's accumulators must stay in registers across
// its group loop (a call that takes their address puts them on the stack,
// measured 10 % slower at 256 bits), and the expansion's and recombination's
// fold expressions must become straight-line code.
#define ZOR_RF_INLINE [[gnu::always_inline]] inline

// The operand sum of product K: the words of a in its set.
template <int K, int... I>
ZOR_RF_INLINE uint64_t rf22_sum(const uint64_t* w, std::integer_sequence<int, I...>) {
  return (((rf22_set[K] >> I) & 1 ? w[I] : 0) ^ ...);
}

template <int... K>
ZOR_RF_INLINE void rf22_expand(uint64_t q[24], const uint64_t* w,
                               std::integer_sequence<int, K...>) {
  ((q[rf22_word(K)] = rf22_sum<K>(w, std::make_integer_sequence<int, 7>{})), ...);
}

static inline void rf22_expand(rf_expanded* e, const gf448_v& a) {
  uint64_t w[7];
  for (int i = 0; i < 7; i++) w[i] = v128_word(a.v[i / 2], i % 2);
  uint64_t q[24] = {};
  rf22_expand(q, w, std::make_integer_sequence<int, RF22_PRODUCTS>{});
  std::memcpy(e->q, q, sizeof q);
}

// Coefficient J of the 22-product formula: the sum of its products.
template <int J, int... K>
ZOR_RF_INLINE v128 rf22_coefficient(const v128* p, std::integer_sequence<int, K...>) {
  v128 x = v128_make(0, 0);
  ((x = ((rf22_coeff[J] >> K) & 1) ? gf448_lane::x(x, p[K]) : x), ...);
  return x;
}

// The 14-word product from the 22 (summed) products of rf22_set, in
// product order.
template <int... J>
ZOR_RF_INLINE gf448_wide rf22_recombine(const v128* p, std::integer_sequence<int, J...>) {
  using L = gf448_lane;
  const v128 c[13] = {rf22_coefficient<J>(p, std::make_integer_sequence<int, RF22_PRODUCTS>{})...};
  gf448_wide w;
  for (int i = 0; i < 7; i++) w.p[i] = c[2 * i];
  for (int i = 0; i < 6; i++) {
    w.p[i] = L::x(w.p[i], L::shl8(c[2 * i + 1]));
    w.p[i + 1] = L::x(w.p[i + 1], L::shr8(c[2 * i + 1]));
  }
  return w;
}
ZOR_RF_INLINE gf448_wide rf22_recombine(const v128 p[RF22_PRODUCTS]) {
  return rf22_recombine(p, std::make_integer_sequence<int, 13>{});
}

// The two layouts as the kernels take them: which words carry a product,
// the product each word carries, the expansion and the recombination.
struct rf_layout24 {
  static constexpr int kProducts = 24;
  static constexpr bool used(int) { return true; }
  static constexpr int product(int word) { return rf_product[word]; }
  static void expand(rf_expanded* e, const gf448_v& a) { rf_expand(e, a); }
  ZOR_RF_INLINE static gf448_wide recombine(const v128* p) { return rf_recombine(p); }
};
struct rf_layout22 {
  static constexpr int kProducts = RF22_PRODUCTS;
  static constexpr bool used(int word) { return word < 21 || word == 22; }
  static constexpr int product(int word) { return word < 21 ? word : 21; }
  static void expand(rf_expanded* e, const gf448_v& a) { rf22_expand(e, a); }
  ZOR_RF_INLINE static gf448_wide recombine(const v128* p) { return rf22_recombine(p); }
};

// Which layout a kernel's operands are expanded in (see rf_layout22).
enum rf_operands : int { RF_OPERANDS_24 = 0, RF_OPERANDS_22 = 1 };

// The unreduced square of a, added into w.
static inline void rf_add_square(gf448_wide* w, const gf448_v& a) {
  using L = gf448_lane;
  for (int i = 0; i < 3; i++) {
    w->p[2 * i] = w->p[2 * i] ^ L::clmul<0x00>(a.v[i], a.v[i]);
    w->p[2 * i + 1] = w->p[2 * i + 1] ^ L::clmul<0x11>(a.v[i], a.v[i]);
  }
  w->p[6] = w->p[6] ^ L::clmul<0x00>(a.v[3], a.v[3]);
}

// The reduction schedule of one squaring, fixed by the degree list of P.
// Output t (RF_TOP down to 0) is sum_d c[t - d] m_d over the degrees d of P
// below 513, where c[i] is the finished coefficient of degree 513 + i
// (i = 0..511, zero outside) and m_d the monic coefficient of degree d.
//
// Degrees a and b = a + delta that are both present are taken as a pair and
// multiplied Karatsuba-style: with u = t - a and blocks j with bit delta
// clear, output a + j gets A_j + B_(j - 2 delta) and output a + j + delta
// gets A_j + B_j + C_j, where
//   A_j = c[j] m_a,  B_j = c[j + delta] m_b,  C_j = (c[j] + c[j + delta])(m_a + m_b):
// three products serve two outputs instead of four.
//
// Four present degrees {a, a + d, a + e, a + d + e} (d < e) take the same
// step twice: the outer one pairs (a, a + d) with (a + e, a + d + e) at
// distance d, each of its three sub-products is itself a pair at distance e
// (the third on the sums c[k] + c[k + d] and m_a + m_(a+d), ...), so nine
// products serve four outputs instead of twelve. With e > d the inner step
// never leaves the outer step's outputs (adding 2e keeps bit d).
//
// Every product is formed once, at the highest output it serves (all its
// coefficients are finished there), and is kept for the lower ones in a ring
// by the set of outputs it serves relative to that one:
//   {0}                  the output itself;
//   {0, delta}           the ring of distance delta (a pair's A and B, a
//                        quadruple's outer sums at d and inner sums at e);
//   {0, d, e, d + e}     the quadruple's plain products: a ring of distance x
//                        whose slot t plus slot t + x is added into the
//                        ring of distance y, {x, y} = {d, e} ("chained").
// At each output a group's products are summed and stored in its slot
// t mod 2 delta; output t adds slots t and t + delta of each ring it reads.
// Four-term sums only ever serve their own output.
// Distances stop at 8: a ring is rewritten at every output, and wider rings
// no longer stay in the first-level cache.
//
// On the central degree list pairs alone (19, at distances 1, 2 and 8) take
// 19,200 products per squaring instead of 24,064; three quadruples (at
// (1, 2), (2, 4), (4, 8)) and 14 pairs take 17,792. No two of those
// quadruples share a chained ring, so each costs a ring's stores and loads
// at every output for 0.37 fewer products per output: rf_kernel_grouping
// picks the grouping per kernel.
constexpr unsigned RF_DELTA_MAX = 8;
// Four distances, each with at most one chained ring before it.
constexpr unsigned RF_GROUP_MAX = 8;
constexpr unsigned RF_RING_SLOTS = 2 * (1 + 2 + 4 + 8) + 2 * 4 * RF_DELTA_MAX;
constexpr unsigned RF_C = RF_TOP + 1 - RF_DEG;  // finished top coefficients
// m_d, then the sums of two or four of them (a pair: one, a quadruple: five).
constexpr unsigned RF_M = RF_DEG + (5 * RF_DEG + 3) / 4;
// Upper bounds of the op lists: every product is one op, at most one plain
// product per present degree and coefficient, at most one two-term sum per
// two of them and one four-term sum per sixteen.
constexpr unsigned RF_OPS = RF_C * RF_DEG;
constexpr unsigned RF_SUM_OPS = (RF_C / 2) * (RF_DEG / 2);
constexpr unsigned RF_SUM4_OPS = (RF_C / 4) * (RF_DEG / 4);

struct rf_op {
  uint16_t c, m;  // c[c] * m[m]
};
struct rf_sum_op {
  uint16_t c0, c1, m, unused;  // (c[c0] + c[c1]) * m[m]
};
struct rf_sum4_op {
  uint16_t c[4], m, unused;  // (c[c0] + c[c1] + c[c2] + c[c3]) * m[m]
};

// The ends (offsets into op, sum and sum4) of one group's products at one
// output.
struct rf_ends {
  uint32_t op, sum, sum4;
};

struct rf_group {
  uint16_t delta;
  uint16_t ring;  // first ring slot (2 delta slots)
  bool chained;   // slot t + slot t + delta go into the next group
};

// The low phase of a two-phase squaring. Outputs 512 down to 0 need only
// finished coefficients (all of c), so they can be one product C(X) M(X)
// formed after the high outputs: P's degrees there go in quadruples
// {a, a + d, a + e, a + d + e} and pairs at any power-of-two distances up
// to 256 (a ring of such a distance would be rewritten at every output), and
// every product is added, as its raw partial products, into a memory
// accumulator of each low output it serves; each low output is then
// recombined and reduced once. A term of a group is formed for each block
// j < 512 with the group's distance bits clear, as (sum of c[j + cs[i]] that
// exist) * m, into the accumulators of the outputs a + j + os[i] <= 512
// (terms that serve no low output, or have no coefficient, are left out).
constexpr unsigned RF_LOW_DELTA_MAX = 256;
// Five sums per quadruple, one per pair.
constexpr unsigned RF_LOW_SUMS = 5 * (RF_DEG / 4) + 2;
constexpr unsigned RF_LOW_TERMS = 9 * (RF_DEG / 4) + 3 * (RF_DEG / 2) + RF_DEG;
struct rf_low_term {
  int16_t cs[4], os[4];
  uint8_t nc, no;
  uint16_t m;  // m[m] below RF_M, else low_m[m - RF_M]
};
// Whether term x of the group at a is formed for block j: some coefficient
// exists and some output is low.
static inline bool rf_low_serves(const rf_low_term& x, unsigned a, unsigned j) {
  bool c = false, o = false;
  for (int i = 0; i < x.nc; i++) c |= j + x.cs[i] < RF_C;
  for (int i = 0; i < x.no; i++) o |= a + j + x.os[i] < RF_DEG;
  return c && o;
}
struct rf_low_group {
  uint16_t a, bits;   // lowest degree; the distances' bits
  uint16_t first, n;  // its terms
};

// Which groupings rf_build_schedule uses: pairs alone, or quadruples first
// and then pairs; RF_KERNEL_CHOICE is the one the kernel runs on.
enum rf_grouping : int { RF_KERNEL_CHOICE = -1, RF_PAIRS = 0, RF_QUADRUPLES = 1 };

struct rf_schedule {
  unsigned n;            // distinct degrees below 513
  uint16_t deg[RF_DEG];  // ascending; m[j] is the coefficient of deg[j]
  unsigned groups;       // rings in processing order; the last one is not chained
  rf_group group[RF_GROUP_MAX];
  unsigned sums;  // m[n + k] = sum of m[sum_m[k][i]] over the sum_m_count[k] i
  uint16_t sum_m[RF_M - RF_DEG][4];
  uint8_t sum_m_count[RF_M - RF_DEG];
  unsigned pairs, quadruples;
  // Per output, in processing order: the products of each group, then the
  // output's own (index RF_GROUP_MAX).
  rf_ends end[RF_TOP + 1][RF_GROUP_MAX + 1];
  rf_op op[RF_OPS];
  rf_sum_op sum[RF_SUM_OPS];
  rf_sum4_op sum4[RF_SUM4_OPS];
  // The low phase of the two-phase squaring (see rf_low_term): low_m[k] is
  // the sum of m[low_sum[k][i]] over the low_sum_count[k] i.
  unsigned low_groups, low_terms, low_sums, low_quadruples, low_pairs;
  rf_low_group low_group[RF_DEG];
  rf_low_term low_term[RF_LOW_TERMS];
  uint16_t low_sum[RF_LOW_SUMS][4];
  uint8_t low_sum_count[RF_LOW_SUMS];
};

// Working memory of the squarings (caller-owned, zeroed, 64-byte aligned).
// Both factors of every product are kept expanded; a ring slot holds the 24
// raw partial products of one shared sum in the kernel's own layout.
struct rf_work {
  rf_expanded c[RF_C];
  rf_expanded m[RF_M];
  alignas(64) uint64_t ring[RF_RING_SLOTS][48];
  rf_expanded low_m[RF_LOW_SUMS];
  rf_expanded zero;                          // stays zero
  alignas(64) uint64_t low_acc[RF_DEG][48];  // the low outputs' partial products
};

ZOR_PATH_BEGIN
// Expands the multipliers of the schedule (P's coefficients at s.deg and the
// sums of two or four of them) into w->m, in the layout |ops|.
void rf_prepare_operands(rf_work* w, const rf_schedule& s, const gf2ext448* p, rf_operands ops);
ZOR_PATH_END

// Fills s from the public degree list (degrees below 513, any order, repeats
// allowed).
void rf_build_schedule(rf_schedule* s, const uint32_t* degrees, unsigned count,
                       rf_grouping grouping);
// The products of one squaring on s, on one phase and on two.
unsigned rf_schedule_products(const rf_schedule& s);
unsigned rf_schedule_products_two_phase(const rf_schedule& s);

// Two threads can run consecutive squarings side by side: output t of a
// squaring reads only coefficient t / 2 of its input, and outputs are made
// from the top down, so squaring k + 1 can start once squaring k has
// finished coefficient 512, and trails it by about half a squaring. Each
// thread publishes a count of the coefficients it has finished over all its
// squarings (monotonic, so a count is never mistaken for a later squaring's);
// a waiting reader spins briefly, then sleeps on the count's futex.
struct alignas(64) rf_progress {
  std::atomic<int> done{0};
  std::atomic<int> sleepers{0};
};
// A count that satisfies every wait: set when a squaring stops early, so the
// other thread never sleeps on work that will not come.
constexpr int RF_PROGRESS_ALL = 1 << 30;

// The handoff of one squaring: U[j] is finished once in->done reaches
// in_base + 513 - j (in is null when U is complete); after V[t] is stored the
// kernel publishes out_base + 513 - t in out->done.
struct rf_pipe {
  const rf_progress* in;
  int in_base;
  rf_progress* out;
  int out_base;
};
// rf_wait_progress returns p.done once it is at least |need|: a bounded
// spin, then futex waits. rf_publish_progress stores |count| and, when |wake| is set, wakes
// sleepers (a wake is needed at least at the end of every squaring).
int rf_wait_progress(const rf_progress& p, int need);
void rf_publish_progress(rf_progress& p, int count, bool wake);

// A squaring kernel sets V = U^2 mod P (U, V: 513 coefficients, 56-byte
// stride); w->m holds the expanded operands of the schedule. |pipe| is null
// for a squaring on its own, else the handoff with the other thread.
using rf_square_fn = void (*)(uint8_t* v, const uint8_t* u, rf_work* w, const rf_schedule& s,
                              const rf_pipe* pipe);
void rf_square_soft(uint8_t* v, const uint8_t* u, rf_work* w, const rf_schedule& s,
                    const rf_pipe* pipe);
void rf_square_base(uint8_t* v, const uint8_t* u, rf_work* w, const rf_schedule& s,
                    const rf_pipe* pipe);
void rf_square_v256(uint8_t* v, const uint8_t* u, rf_work* w, const rf_schedule& s,
                    const rf_pipe* pipe);
void rf_square_v512(uint8_t* v, const uint8_t* u, rf_work* w, const rf_schedule& s,
                    const rf_pipe* pipe);
void rf_square_pmull(uint8_t* v, const uint8_t* u, rf_work* w, const rf_schedule& s,
                     const rf_pipe* pipe);

// The two-phase squaring on each lane (rf_low_term), without a handoff. The
// portable kernel takes it when squaring alone; on the others it is slower
// (PERFORMANCE.md), kept for the tests and bench_rootfind.
using rf_square_alone_fn = void (*)(uint8_t* v, const uint8_t* u, rf_work* w, const rf_schedule& s);
void rf_square_two_phase_soft(uint8_t* v, const uint8_t* u, rf_work* w, const rf_schedule& s);
void rf_square_two_phase_base(uint8_t* v, const uint8_t* u, rf_work* w, const rf_schedule& s);
void rf_square_two_phase_v256(uint8_t* v, const uint8_t* u, rf_work* w, const rf_schedule& s);
void rf_square_two_phase_v512(uint8_t* v, const uint8_t* u, rf_work* w, const rf_schedule& s);
// The portable kernel's one-phase form, its reference.
void rf_square_one_phase_soft(uint8_t* v, const uint8_t* u, rf_work* w, const rf_schedule& s,
                              const rf_pipe* pipe);

// Keeps a loaded operand in a register instead of letting the compiler fold
// the load into the multiply: VPCLMULQDQ with a memory source is markedly
// slower on the processors this was tuned on.
template <typename V>
static inline V rf_in_register(V v) {
#if defined(__x86_64__)
  __asm__("" : "+x"(v));
#elif defined(__aarch64__)
  __asm__("" : "+w"(v));
#endif
  return v;
}

// One gcd sweep: for k < r, A[k] <- f[0] A[k] + f[1] B[k] and
// B[k] <- f[2] B[k] + A_new[k-1] (A_new[-1] = 0); returns A_new[r-1].
using rf_gcd_sweep_fn = gf448_v (*)(gf2ext448* a, gf2ext448* b, unsigned r, const gf448_fixed f[3]);
gf448_v rf_gcd_sweep_soft(gf2ext448* a, gf2ext448* b, unsigned r, const gf448_fixed f[3]);
gf448_v rf_gcd_sweep_base(gf2ext448* a, gf2ext448* b, unsigned r, const gf448_fixed f[3]);
gf448_v rf_gcd_sweep_v256(gf2ext448* a, gf2ext448* b, unsigned r, const gf448_fixed f[3]);
gf448_v rf_gcd_sweep_v512(gf2ext448* a, gf2ext448* b, unsigned r, const gf448_fixed f[3]);
gf448_v rf_gcd_sweep_pmull(gf2ext448* a, gf2ext448* b, unsigned r, const gf448_fixed f[3]);

// The sweep's step at one k, given A_new[k-1]; returns A_new[k].
static inline gf448_v rf_gcd_step(gf2ext448* a, gf2ext448* b, unsigned k, const gf448_fixed f[3],
                                  const gf448_v& prev) {
  const gf448_v ak = gf448_load(a[k]), bk = gf448_load(b[k]);
  gf448_wide w, wb;
  gf448_mul_wide(&w, ak, f[0]);
  gf448_mul_acc(&w, bk, f[1]);
  gf448_mul_wide(&wb, bk, f[2]);
  for (int i = 0; i < 4; i++) wb.p[i] = wb.p[i] ^ prev.v[i];
  const gf448_v an = gf448_reduce(w);
  gf448_store(a[k], an);
  gf448_store(b[k], gf448_reduce(wb));
  return an;
}

// The kernels by lane width, and the slots of the root finder's table.
// BASE is the 128-bit PCLMULQDQ kernel, SOFT the portable one, PMULL the
// aarch64 one.
enum rf_kernel : int {
  RF_KERNEL_BASE = 0,
  RF_KERNEL_V256 = 1,
  RF_KERNEL_V512 = 2,
  RF_KERNEL_SOFT = 3,
  RF_KERNEL_PMULL = 4,
  RF_KERNELS = 5
};
enum rf_slot : int { RF_SLOT_SQUARE = 0, RF_SLOT_GCD_SWEEP = 1, RF_SLOTS = 2 };

// The kernel of each slot for the current cpu_features(): the first entry of
// the slot's list (widest first, ending at the baseline) whose features the
// CPU has, chosen afresh at each call so that a cpu_set_mask takes effect at
// the next root finding.
struct rf_dispatch {
  rf_square_fn square;
  rf_kernel square_id;
  rf_gcd_sweep_fn gcd_sweep;
  rf_kernel gcd_sweep_id;
};
rf_dispatch rf_kernels();

// The schedule grouping each squaring kernel runs on. A quadruple saves 384
// products per squaring over two pairs but needs a chained ring of its own
// (on the central degree list no two quadruples share one): on the vector
// kernels the ring's stores and loads at every output cost more than the
// products saved, on the portable one the products dominate.
constexpr rf_grouping rf_kernel_grouping(rf_kernel k) {
  return k == RF_KERNEL_SOFT ? RF_QUADRUPLES : RF_PAIRS;
}

// Whether a squaring kernel squares alone on two phases (rf_low_term): the
// portable one, where products are dear; the vector kernels keep one phase,
// and every kernel takes one phase on the two-thread handoff.
constexpr bool rf_kernel_two_phase(rf_kernel k) {
  return k == RF_KERNEL_SOFT;
}

// The operand layout each squaring kernel takes: 22 products wherever the
// last row's zero words save multiplies (one lane or two), 24 on the 512-bit
// kernel, which multiplies all 24 words in six instructions either way.
constexpr rf_operands rf_kernel_operands(rf_kernel k) {
  return k == RF_KERNEL_V512 ? RF_OPERANDS_24 : RF_OPERANDS_22;
}

// Process-wide run counts per slot and kernel (relaxed atomics: worker
// threads sign concurrently); rf_frobenius_count counts root findings and
// rf_cancelled_count those stopped by their thread's cancel flag.
void rf_count_run(rf_slot slot, int kernel);
unsigned long rf_kernel_runs(rf_slot slot, int kernel);
unsigned long rf_frobenius_count();
void rf_count_cancel();
unsigned long rf_cancelled_count();
// Root findings whose squarings ran on two threads.
unsigned long rf_pipelined_count();

// rf_frobenius sets R (513 coefficients) to X^(2^448) mod P for the monic
// P = X^513 + sum_{d < 513} p[d] X^d whose possibly non-zero coefficients sit
// at the listed degrees (any order, repeats allowed). Returns 0 when its
// working memory cannot be had or the thread's cancel flag is raised (R is
// then zero), 1 otherwise. With |threads| = 2 (and a second thread to be
// had) consecutive squarings overlap on two threads; R is the same, and so
// it is on either |grouping| of the schedule (the tests run both).
ZOR_PATH_BEGIN
int rf_frobenius(gf2ext448* r, const gf2ext448* p, const uint32_t* degrees, unsigned count,
                 unsigned threads = 1, rf_grouping grouping = RF_KERNEL_CHOICE);
ZOR_PATH_END

// Test hook: the next |n| working-memory allocations of the calling thread
// fail.
void rf_fail_allocations(unsigned n);
// rf_take_allocation is false when a failure is still owed to the hook (and
// counts it); rf_cancelled is the calling thread's cancel flag raised,
// rf_cancel_flag the flag itself, rf_thread_setting its rootfind_set_threads
// value; rf_count_pipelined counts a root finding on two threads. Shared by
// the field paths, kept in rootfind/paths.cpp.
bool rf_take_allocation();
bool rf_cancelled();
const std::atomic<bool>* rf_cancel_flag();
unsigned rf_thread_setting();
void rf_count_pipelined();

// Shared by the module's sources.
constexpr size_t RF_EB = sizeof(gf2ext448);  // 56 bytes per element

static inline gf448_v rf_mul_fixed(const gf448_v& a, const gf448_fixed& f) {
  gf448_wide p;
  gf448_mul_wide(&p, a, f);
  return gf448_reduce(p);
}

// Adds a reduced element into the low words of an unreduced product.
static inline void rf_wide_add(gf448_wide* w, const gf448_v& a) {
  for (int i = 0; i < 4; i++) w->p[i] = w->p[i] ^ a.v[i];
}

}  // namespace zor
