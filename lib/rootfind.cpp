// Field inversion, dense polynomials, the fixed-schedule gcd and the unique
// root of the sparse central polynomial.
#include "rootfind.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "cpu.h"
#include "ct.h"
#include "rootfind_internal.h"

namespace zor {

namespace {

// Finds the root of a sparse degree 513 polynomial P over GF(2^448) by computing R = X^(2^448) + X
// mod P and taking its gcd with P. find_unique_root_sparse_poly makes P monic and dense, and
// rf_frobenius gets the power by repeated squaring, following a table of products that
// rf_build_schedule derives once from the degrees. _get_deg1poly_gcd then reduces the pair to a
// linear polynomial, whose two coefficients give the root after one inversion. Large working data
// sits in heap blocks that are zeroed when obtained and again on release. Thread-local variables
// hold the allocation failure count and the record of the last run.
constexpr size_t EB = sizeof(gf2ext448);  // 56 bytes per element
constexpr unsigned GCD_MAX = 519;         // working copies hold 520 coefficients

const uint8_t* at(const gf2ext448* p, size_t i) {
  return p[i];
}
uint8_t* at(gf2ext448* p, size_t i) {
  return p[i];
}

// Returns x^(2^n); n = 0 gives x back.
gf448_v squ_n(gf448_v x, int n) {
  for (int i = 0; i < n; i++) x = gf448_squ_v(x);
  return x;
}

gf448_v mul_fixed(const gf448_v& a, const gf448_fixed& f) {
  gf448_wide p;
  gf448_mul_wide(&p, a, f);
  return gf448_reduce(p);
}

// Adds a reduced element into the low words of an unreduced product.
void wide_add(gf448_wide* w, const gf448_v& a) {
  for (int i = 0; i < 4; i++) w->p[i] = _mm_xor_si128(w->p[i], a.v[i]);
}

// Returns 1 when any of the 56 bytes is non-zero, without a branch. For a non-zero word o, o or
// its negation has the top bit set: o = 1 gives 0 - o = 2^64 - 1, so the shift leaves 1, while o =
// 0 leaves 0.
uint64_t nonzero_bit(const uint8_t* c) {
  uint64_t o = 0;
  for (int i = 0; i < 7; i++) {
    uint64_t w;
    std::memcpy(&w, c + 8 * i, 8);
    o |= w;
  }
  return ct::value_barrier((o | (0 - o)) >> 63);
}

// Number of secret_block allocations still to fail on this thread, counted down by
// take_allocation; at zero, allocation works normally.
thread_local unsigned t_fail_allocations = 0;
// Kernel of this thread's latest rf_frobenius run that got its memory; -1 before the first.
thread_local int t_last_kernel = -1;
thread_local unsigned long t_frobenius_count = 0;

bool take_allocation() {
  if (t_fail_allocations == 0) return true;
  t_fail_allocations--;
  return false;
}

// Heap block cleared on release: the root finder's working data derives from
// the secret key.
template <typename T>
class secret_block {
 public:
  // A refused or failed allocation leaves a null pointer, so callers must test get() before use.
  secret_block() : p_(take_allocation() ? allocate() : nullptr) {}
  ~secret_block() {
    if (!p_) return;
    ct::secure_zero(p_, kSize);
    std::free(p_);
  }
  // A copy would clear and free the same block twice.
  secret_block(const secret_block&) = delete;
  secret_block& operator=(const secret_block&) = delete;
  T* get() const { return p_; }

 private:
  // Rounded up to a multiple of 64, as aligned_alloc wants a size that is a multiple of the
  // alignment: 100 bytes would become 128.
  static constexpr size_t kSize = (sizeof(T) + 63) / 64 * 64;
  // The kernels load the expanded operands with aligned 256-bit loads.
  static T* allocate() {
    void* p = std::aligned_alloc(64, kSize);
    // Callers depend on this clearing: the dense P is built by XOR into zeros, and the start value
    // X^512 is set by writing a single byte.
    if (p) std::memset(p, 0, kSize);
    return static_cast<T*>(p);
  }
  T* p_;
};

struct frobenius_state {
  rf_schedule sched;
  rf_work work;
  gf2ext448 u[RF_COEFFS];
  gf2ext448 v[RF_COEFFS];
};

}  // namespace

// With bk standing for a^(2^k - 1), squaring bk j times and multiplying by bj gives b(k+j). The
// loop adds 8 to k 54 times, from 8 to 440, and the last three products reach 444, 446 and 447.
// The final squaring turns 2^447 - 1 into the exponent 2^448 - 2. The steps are the same for any
// a, and a = 0 yields 0.
void gf2ext448_inv_sse(gf2ext448 out, const gf2ext448 a) {
  const gf448_v b1 = gf448_load(a);
  const gf448_v b2 = gf448_mul_v(squ_n(b1, 1), b1);
  const gf448_v b4 = gf448_mul_v(squ_n(b2, 2), b2);
  const gf448_v b8 = gf448_mul_v(squ_n(b4, 4), b4);
  const gf448_fixed f8 = gf448_prepare(b8);
  gf448_v b = b8;
  for (int i = 54; i > 0; i--) b = mul_fixed(squ_n(b, 8), f8);  // b8 -> b440
  b = gf448_mul_v(squ_n(b, 4), b4);
  b = gf448_mul_v(squ_n(b, 2), b2);
  b = gf448_mul_v(squ_n(b, 1), b1);
  gf448_store(out, squ_n(b, 1));
}

// For d = 0 the loop does not run and the result is the constant term. Reduction is needed just
// once for the sum, while the powers are reduced as they are made.
void poly_eval(gf2ext448 out, const gf2ext448* poly, unsigned d, const gf2ext448 x) {
  // The powers x^i are made one step ahead of their use (x fixed, prepared
  // once) and the terms summed unreduced.
  const gf448_v xv = gf448_load(x);
  const gf448_fixed fx = gf448_prepare(xv);
  gf448_wide acc;
  gf448_wide_zero(&acc);
  gf448_v pw = xv;
  for (unsigned i = 1; i <= d; i++) {
    gf448_mul_acc(&acc, gf448_load(at(poly, i)), gf448_prepare(pw));
    if (i < d) pw = mul_fixed(pw, fx);
  }
  wide_add(&acc, gf448_load(at(poly, 0)));
  gf448_store(out, gf448_reduce(acc));
}

int poly_normalize(gf2ext448* dst, const gf2ext448* src, unsigned d) {
  gf2ext448 inv;
  gf2ext448_inv_sse(inv, at(src, d));
  const gf448_fixed f = gf448_prepare(gf448_load(inv));
  // The inverse is already taken and coefficient i is read before it is written, which is what
  // lets dst be src.
  for (unsigned i = 0; i < d; i++) gf448_store(at(dst, i), mul_fixed(gf448_load(at(src, i)), f));
  std::memset(at(dst, d), 0, EB);
  dst[d][0] = 1;
  ct::secure_zero(inv, sizeof inv);
  return 0;
}

void poly_fdump(FILE* fp, const gf2ext448* poly, unsigned d) {
  // For this d the expression d + 1 below wraps to 0.
  if (d == 0xffffffffu) return;
  for (unsigned i = d + 1; i-- > 0;) {
    if (i != d) std::fputc('+', fp);
    std::fprintf(fp, "[%2d][", static_cast<int>(EB));
    for (size_t b = 0; b < EB; b++) {
      std::fprintf(fp, "0x%02x,", poly[i][b]);
      if (b % 8 == 7) std::fputc(' ', fp);
    }
    std::fprintf(fp, "]X(%d)\n", static_cast<int>(i));
  }
}

int _get_deg1poly_gcd(gf2ext448 result[2], const gf2ext448* a_in, const gf2ext448* b_in,
                      unsigned d) {
  // A larger d would overrun the local copies, and a smaller one would leave B[2], which the final
  // test reads, unset.
  if (d < 2 || d > GCD_MAX) {
    std::memset(result[0], 0, 2 * EB);
    return 0;
  }
  gf2ext448 A[GCD_MAX + 1], B[GCD_MAX + 1];
  std::memcpy(A, a_in, (d + 1) * EB);
  std::memcpy(B, b_in, (d + 1) * EB);
  // A pass r >= 2 does both eliminations in one sweep. With a = A[r],
  // b = B[r], the second step's factors are b2 = a b (B[r] after scaling) and
  // a2 = b A[r-1] + a B[r-1] (A[r-1] after the first elimination), so
  //   A[k] <- b2 (b A[k] + a B[k]) = beta A[k] + gamma B[k]     (k < r)
  //   B[k] <- a2 (a B[k]) + A[k-1] = alpha B[k] + A_new[k-1]   (k <= r)
  // and A[r] <- b A[r] + a B[r]: the same field values as the two steps.
  const rf_gcd_sweep_fn sweep =
      rf_select_kernel() == RF_KERNEL_VPCLMUL ? rf_gcd_sweep_vpclmul : rf_gcd_sweep_base;
  // Each pass cancels the degree r coefficient of both polynomials, since equal terms add to zero
  // in characteristic 2, so their formal degree falls together from r to r - 1. A zero leading
  // coefficient causes no branch: it multiplies through, and the result then fails the test on
  // B[1].
  for (unsigned r = d; r >= 2; r--) {
    // Both leading coefficients are loaded before anything is stored, because the steps below
    // overwrite A[r] and B[r].
    const gf448_v a = gf448_load(A[r]), b = gf448_load(B[r]);
    const gf448_fixed fa = gf448_prepare(a), fb = gf448_prepare(b);
    const gf448_v b2 = mul_fixed(b, fa);
    gf448_wide w;
    gf448_mul_wide(&w, gf448_load(A[r - 1]), fb);
    gf448_mul_acc(&w, gf448_load(B[r - 1]), fa);
    const gf448_v a2 = gf448_reduce(w);
    const gf448_fixed f[3] = {gf448_prepare(mul_fixed(b2, fb)), gf448_prepare(mul_fixed(b2, fa)),
                              gf448_prepare(mul_fixed(a2, fa))};  // beta, gamma, alpha
    gf448_mul_wide(&w, gf448_load(A[r]), fb);
    gf448_mul_acc(&w, gf448_load(B[r]), fa);
    gf448_store(A[r], gf448_reduce(w));
    // The sweep stops below r and hands back the new A[r-1], which the update of B[r] still needs.
    const gf448_v prev = sweep(A, B, r, f);
    gf448_mul_wide(&w, gf448_load(B[r]), f[2]);
    wide_add(&w, prev);
    gf448_store(B[r], gf448_reduce(w));
  }
  // The last pass (r = 1) has the first elimination only.
  {
    const gf448_fixed fa = gf448_prepare(gf448_load(A[1]));
    const gf448_fixed fb = gf448_prepare(gf448_load(B[1]));
    for (unsigned k = 0; k <= 1; k++) {
      const gf448_v bk = mul_fixed(gf448_load(B[k]), fa);
      gf448_store(B[k], bk);
      gf448_wide w;
      gf448_mul_wide(&w, gf448_load(A[k]), fb);
      wide_add(&w, bk);
      gf448_store(A[k], gf448_reduce(w));
    }
  }
  std::memcpy(result[0], B[0], EB);
  std::memcpy(result[1], B[1], EB);
  // A[1] and B[2] cancel by construction, so A[0], B[1] and B[0] decide. A[0] = 0 means the two
  // linear remainders were proportional, B[1] makes the gcd truly linear and B[0] excludes the
  // root 0. The flags are combined without branches.
  const uint64_t ok = (nonzero_bit(A[0]) ^ 1) & (nonzero_bit(A[1]) ^ 1) & (nonzero_bit(B[2]) ^ 1) &
                      nonzero_bit(B[1]) & nonzero_bit(B[0]);
  ct::secure_zero(A, (d + 1) * EB);
  ct::secure_zero(B, (d + 1) * EB);
  return static_cast<int>(ok);
}

// prev carries the new A[k-1] into step k, so k must ascend; it starts at zero because nothing
// lies below coefficient 0.
gf448_v rf_gcd_sweep_base(gf2ext448* a, gf2ext448* b, unsigned r, const gf448_fixed f[3]) {
  gf448_v prev = {};
  for (unsigned k = 0; k < r; k++) prev = rf_gcd_step(a, b, k, f, prev);
  return prev;
}

rf_kernel rf_select_kernel() {
  return (cpu_features() & CPU_VPCLMULQDQ) ? RF_KERNEL_VPCLMUL : RF_KERNEL_BASE;
}

int rf_last_kernel() {
  return t_last_kernel;
}

unsigned long rf_frobenius_count() {
  return t_frobenius_count;
}

// Makes the next n secret_block allocations on the calling thread fail; 0 restores normal
// behaviour.
void rf_fail_allocations(unsigned n) {
  t_fail_allocations = n;
}

namespace {

// One half (12 of the 24 partial products) of the base kernel's sums.
struct half_acc {
  __m128i a[12];
  void zero() {
    for (auto& x : a) x = _mm_setzero_si128();
  }
  // Each 128-bit operand pair gives two carry-less products, low by low and high by high, so six
  // pairs fill the twelve sums.
  void add(const __m128i* c, const __m128i* m) {
    for (int q = 0; q < 6; q++) {
      const __m128i x = _mm_load_si128(c + q);
      const __m128i y = rf_in_register(_mm_load_si128(m + q));
      a[2 * q] = _mm_xor_si128(a[2 * q], _mm_clmulepi64_si128(x, y, 0x00));
      a[2 * q + 1] = _mm_xor_si128(a[2 * q + 1], _mm_clmulepi64_si128(x, y, 0x11));
    }
  }
  // Adds (c0 + c1) * m, forming the sum of the expanded operands on the fly; this works because
  // expansion is linear.
  void add_sum(const __m128i* c0, const __m128i* c1, const __m128i* m) {
    for (int q = 0; q < 6; q++) {
      const __m128i x = _mm_xor_si128(_mm_load_si128(c0 + q), _mm_load_si128(c1 + q));
      const __m128i y = rf_in_register(_mm_load_si128(m + q));
      a[2 * q] = _mm_xor_si128(a[2 * q], _mm_clmulepi64_si128(x, y, 0x00));
      a[2 * q + 1] = _mm_xor_si128(a[2 * q + 1], _mm_clmulepi64_si128(x, y, 0x11));
    }
  }
  void load_add(const __m128i* r) {
    for (int i = 0; i < 12; i++) a[i] = _mm_xor_si128(a[i], _mm_load_si128(r + i));
  }
};

}  // namespace

// Computes v = u^2 mod P from the top coefficient down. A coefficient at t >= 513 is stored as c[t
// - 513], and since X^513 equals the lower terms of P, it returns as c[i] * P[d] at t = i + d. As
// d is below 513, the c[i] needed at t were finished at a higher t, so the order cannot be
// reversed.
void rf_square_base(uint8_t* v, const uint8_t* u, rf_work* w, const rf_schedule& s) {
  const auto op = [](const rf_expanded* e, unsigned i, int half) {
    return reinterpret_cast<const __m128i*>(e[i].q) + 6 * half;
  };
  const auto slot = [w](unsigned k, int half) {
    return reinterpret_cast<__m128i*>(w->ring[k]) + 12 * half;
  };
  unsigned first = 0, first_sum = 0;
  for (int t = RF_TOP; t >= 0; t--) {
    __m128i p[24];
    // Twelve accumulators fit the registers: two sweeps over the terms.
    for (int half = 0; half < 2; half++) {
      half_acc acc;
      unsigned k = first;
      acc.zero();
      for (unsigned g = 0; g < s.groups; g++) {
        if (g) acc.zero();
        for (; k < s.end[t][g]; k++) acc.add(op(w->c, s.op[k].c, half), op(w->m, s.op[k].m, half));
        // Group sums are kept in a ring of 2 * delta slots because output t also needs the sum
        // from t + delta. With delta = 4, t = 21 writes slot 5 and reads slot 1, filled at t = 25
        // and not reused until t = 17.
        __m128i* r = slot(s.ring[g] + (t & (2 * s.delta[g] - 1)), half);
        for (int i = 0; i < 12; i++) _mm_store_si128(r + i, acc.a[i]);
      }
      // acc keeps the last group's shared sum: output t takes it too.
      for (unsigned j = first_sum; j < s.sum_end[t]; j++)
        acc.add_sum(op(w->c, s.sum[j].c0, half), op(w->c, s.sum[j].c1, half),
                    op(w->m, s.sum[j].m, half));
      for (; k < s.end[t][RF_GROUP_MAX]; k++)
        acc.add(op(w->c, s.op[k].c, half), op(w->m, s.op[k].m, half));
      for (unsigned g = 0; g < s.groups; g++) {
        const unsigned mask = 2 * s.delta[g] - 1;
        // The last group's own sum is still in acc; adding it from the ring would cancel it.
        if (g + 1 < s.groups) acc.load_add(slot(s.ring[g] + (t & mask), half));
        // Above the top output no sum was stored in this call, so the slot would hold data from an
        // earlier squaring.
        if (t + s.delta[g] <= static_cast<int>(RF_TOP))
          acc.load_add(slot(s.ring[g] + ((t + s.delta[g]) & mask), half));
      }
      for (int i = 0; i < 12; i++) p[rf_product[12 * half + i]] = acc.a[i];
    }
    first = s.end[t][RF_GROUP_MAX];
    first_sum = s.sum_end[t];
    gf448_wide x = rf_recombine(p);
    // Squaring has no cross terms in characteristic 2, so u[t/2]^2 lands on even t and odd t gets
    // nothing.
    if ((t & 1) == 0) rf_add_square(&x, gf448_load(u + EB * (t / 2)));
    const gf448_v e = gf448_reduce(x);
    if (t >= static_cast<int>(RF_DEG))
      rf_expand(&w->c[t - RF_DEG], e);
    else
      gf448_store(v + EB * t, e);
  }
}

// Lists the products for each output t, saving work by pairing degrees a and b = a + delta. With a
// = 3, b = 4, t = 10, the wanted c7 m3 + c6 m4 is c6 m3 (the group sum of 10) + c7 m4 (that of 11)
// + (c6 + c7)(m3 + m4). At t = 11 the two group sums suffice, so neighbouring outputs share
// products. Each degree must be below RF_DEG, as it indexes the local arrays.
void rf_build_schedule(rf_schedule* s, const uint32_t* degrees, unsigned count) {
  bool present[RF_DEG] = {};
  // Repeated degrees collapse into one term here; their coefficients were already added together
  // in the dense P.
  for (unsigned j = 0; j < count; j++) present[degrees[j]] = true;
  uint16_t index[RF_DEG] = {};
  s->n = 0;
  for (unsigned d = 0; d < RF_DEG; d++)
    if (present[d])
      index[d] = static_cast<uint16_t>(s->n), s->deg[s->n++] = static_cast<uint16_t>(d);

  // Greedy pairing, nearest distances first.
  struct pair {
    unsigned a, b, group;
  };
  std::array<pair, RF_DEG / 2> pairs;
  bool taken[RF_DEG] = {};
  s->groups = 0;
  s->pairs = 0;
  unsigned slots = 0;
  // Distances are powers of two so that one bit of the index picks the role of a pair and a mask
  // can address the ring.
  for (unsigned delta = 1; delta <= RF_DELTA_MAX; delta *= 2) {
    const unsigned before = s->pairs;
    for (unsigned a = 0; a + delta < RF_DEG; a++) {
      const unsigned b = a + delta;
      if (!present[a] || !present[b] || taken[a] || taken[b]) continue;
      taken[a] = taken[b] = true;
      pairs[s->pairs] = {a, b, s->groups};
      s->pair_m[s->pairs][0] = index[a];
      s->pair_m[s->pairs][1] = index[b];
      s->pairs++;
    }
    // A distance without pairs uses up neither a group number nor ring slots.
    if (s->pairs == before) continue;
    s->delta[s->groups] = static_cast<uint16_t>(delta);
    s->ring[s->groups] = static_cast<uint16_t>(slots);
    slots += 2 * delta;
    s->groups++;
  }

  unsigned single[RF_DEG], singles = 0;
  for (unsigned d = 0; d < RF_DEG; d++)
    if (present[d] && !taken[d]) single[singles++] = d;

  const auto in_range = [](int i) { return i >= 0 && i < static_cast<int>(RF_C); };
  unsigned nop = 0, nsum = 0;
  for (int t = RF_TOP; t >= 0; t--) {
    for (unsigned g = 0; g < s->groups; g++) {
      for (unsigned p = 0; p < s->pairs; p++) {
        const pair& q = pairs[p];
        const int u = t - static_cast<int>(q.a), i = t - static_cast<int>(q.b);
        if (q.group != g || !in_range(i)) continue;
        // The choice alternates every delta outputs, so the group sums of t and t + delta hold
        // different halves of the pair.
        const bool odd = (u & s->delta[g]) != 0;
        s->op[nop++] = {static_cast<uint16_t>(i), index[odd ? q.a : q.b]};
      }
      s->end[t][g] = nop;
    }
    for (unsigned p = 0; p < s->pairs; p++) {
      const pair& q = pairs[p];
      const int u = t - static_cast<int>(q.a), i = t - static_cast<int>(q.b);
      // When the delta bit of u is clear, the two group sums already give the right result and no
      // third product is needed.
      if (u < 0 || (u & s->delta[q.group]) == 0 || !in_range(i)) continue;
      // Summed operands follow the n single ones in m, in pair order; rf_frobenius fills them that
      // way.
      const uint16_t m = static_cast<uint16_t>(s->n + p);
      if (in_range(u))
        s->sum[nsum++] = {static_cast<uint16_t>(i), static_cast<uint16_t>(u), m, 0};
      else
        s->op[nop++] = {static_cast<uint16_t>(i), m};  // c[u] is zero
    }
    // Singles last, ascending: a degree 512 term takes the coefficient
    // finished just before, so it should come last.
    for (unsigned j = 0; j < singles; j++) {
      const int i = t - static_cast<int>(single[j]);
      if (in_range(i)) s->op[nop++] = {static_cast<uint16_t>(i), index[single[j]]};
    }
    s->end[t][RF_GROUP_MAX] = nop;
    s->sum_end[t] = nsum;
  }
}

// Sets r to X^(2^448) mod P, with P monic of degree 513 and degrees naming its lower terms,
// without the leading one. Returns 0 with r all zero when memory is short; such a call changes
// neither the kernel record nor the count.
int rf_frobenius(gf2ext448* r, const gf2ext448* p, const uint32_t* degrees, unsigned count) {
  std::memset(r, 0, RF_COEFFS * EB);
  secret_block<frobenius_state> block;
  frobenius_state* st = block.get();
  if (!st) return 0;
  rf_build_schedule(&st->sched, degrees, count);
  const rf_kernel k = rf_select_kernel();
  const rf_square_fn square = k == RF_KERNEL_VPCLMUL ? rf_square_vpclmul : rf_square_base;
  t_last_kernel = k;
  t_frobenius_count++;
  const rf_schedule& sc = st->sched;
  rf_expanded* m = st->work.m;
  for (unsigned j = 0; j < sc.n; j++) rf_expand(&m[j], gf448_load(at(p, sc.deg[j])));
  for (unsigned j = 0; j < sc.pairs; j++)  // expansion is linear
    for (int k = 0; k < 24; k++)
      m[sc.n + j].q[k] = m[sc.pair_m[j][0]].q[k] ^ m[sc.pair_m[j][1]].q[k];
  uint8_t* u = st->u[0];
  uint8_t* v = st->v[0];
  u[EB * (RF_COEFFS - 1)] = 1;  // X^512
  // The start value X^512 is X^(2^9), so 439 squarings reach X^(2^448). The swap after each one
  // leaves the newest value in u.
  for (unsigned i = 0; i < RF_SQUARINGS; i++) {
    square(v, u, &st->work, st->sched);
    std::swap(u, v);
  }
  std::memcpy(r, u, RF_COEFFS * EB);
  return 1;
}

int find_unique_root_sparse_poly(gf2ext448 root, const gf2ext448* coefficients,
                                 const uint32_t* degrees, unsigned count) {
  std::memset(root, 0, EB);
  // The format is public; a violation is a failed attempt with root 0.
  if (count < 1 || count > RF_DEG + 1 || degrees[count - 1] != RF_DEG) return 0;
  for (unsigned j = 0; j + 1 < count; j++)
    if (degrees[j] >= RF_DEG) return 0;

  struct state {
    gf2ext448 p[RF_DEG + 1];  // monic P, dense
    gf2ext448 r[RF_COEFFS];   // X^(2^448) + X mod P
    gf2ext448 a[RF_COEFFS];   // R[512] P + X R, formal degree 512
    gf2ext448 g[2];
    gf2ext448 inv;
  };
  secret_block<state> block;
  state* st = block.get();
  if (!st) return 0;

  // A zero leading coefficient inverts to 0, which turns P into X^513 and ends in a return of 0.
  gf2ext448_inv_sse(st->inv, at(coefficients, count - 1));
  const gf448_fixed fi = gf448_prepare(gf448_load(st->inv));
  for (unsigned j = 0; j + 1 < count; j++) {
    uint8_t* pd = st->p[degrees[j]];
    gf448_store(pd, gf448_xor(gf448_load(pd), mul_fixed(gf448_load(at(coefficients, j)), fi)));
  }
  st->p[RF_DEG][0] = 1;

  if (!rf_frobenius(st->r, st->p, degrees, count - 1)) return 0;
  // The elements of GF(2^448) are the roots of X^(2^448) + X, so the gcd of this with P keeps one
  // linear factor per distinct root of P in the field.
  st->r[1][0] ^= 1;

  // Multiplying P by R[512] makes the X^513 terms of P and X R cancel, so both gcd inputs have
  // formal degree 512. With R[512] non-zero, the gcd with R is unchanged.
  const gf448_fixed fr = gf448_prepare(gf448_load(st->r[RF_COEFFS - 1]));
  gf448_store(st->a[0], mul_fixed(gf448_load(st->p[0]), fr));
  for (unsigned k = 1; k < RF_COEFFS; k++) {
    gf448_wide w;
    gf448_mul_wide(&w, gf448_load(st->p[k]), fr);
    wide_add(&w, gf448_load(st->r[k - 1]));
    gf448_store(st->a[k], gf448_reduce(w));
  }

  const int ok = _get_deg1poly_gcd(st->g, st->a, st->r, RF_COEFFS - 1);
  // Runs whatever ok says, so the work does not reveal the outcome. The gcd c X + c x0 gives x0 =
  // g[0] / g[1]; when ok is 0, root may hold a meaningless quotient, so callers must test the
  // return value first.
  gf2ext448_inv_sse(st->inv, st->g[1]);
  gf2ext448_mul(root, st->g[0], st->inv);
  return ok;
}

}  // namespace zor
