// Polynomial routines, the fixed-schedule gcd and the root finder, checked
// against plain references kept here: Horner evaluation, the elimination
// schedule written out step by step, X^(2^448) mod P by 448 squarings of X
// with a full reduction each, and a textbook Euclidean gcd. Every root-finder
// test runs once per kernel width the CPU has (128, 256, 512 bits); the
// kernels themselves are also run directly, the 256- and 512-bit family on
// emulated vectors too, so their lane logic is checked on any CPU.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cpu.h"
#include "field_fixtures.h"
#include "rootfind.h"
#include "rootfind/family.h"
#include "rootfind/internal.h"
#include "short_run.h"

using namespace zor;

namespace {

using poly = std::vector<fe>;

const gf2ext448* raw(const poly& p) {
  return reinterpret_cast<const gf2ext448*>(p.data());
}
gf2ext448* raw(poly& p) {
  return reinterpret_cast<gf2ext448*>(p.data());
}

fe zero() {
  return fe{};
}
fe one() {
  fe e{};
  e[0] = 1;
  return e;
}
bool is_zero(const fe& a) {
  return a == fe{};
}
fe add(const fe& a, const fe& b) {
  fe r;
  gf2ext448_add(r.data(), a.data(), b.data());
  return r;
}
fe mul(const fe& a, const fe& b) {
  fe r;
  gf2ext448_product(r.data(), a.data(), b.data());
  return r;
}
fe inv(const fe& a) {
  fe r;
  gf2ext448_inv_sse(r.data(), a.data());
  return r;
}
poly rnd_poly(std::mt19937_64& g, size_t n) {
  poly p(n);
  for (auto& c : p) c = random_fe(g);
  return p;
}

fe horner(const poly& p, unsigned d, const fe& x) {
  fe acc = p[d];
  for (unsigned i = d; i-- > 0;) acc = add(mul(acc, x), p[i]);
  return acc;
}

// ---- dense polynomials for the references (trimmed: no zero top) ----

void trim(poly& p) {
  while (!p.empty() && is_zero(p.back())) p.pop_back();
}

poly poly_mod(poly a, const poly& b) {
  const fe li = inv(b.back());
  while (a.size() >= b.size()) {
    const fe q = mul(a.back(), li);
    const size_t s = a.size() - b.size();
    for (size_t i = 0; i < b.size(); i++) a[s + i] = add(a[s + i], mul(q, b[i]));
    trim(a);
  }
  return a;
}

// Textbook Euclid; the result is monic (empty for a zero gcd).
poly euclid(poly a, poly b) {
  trim(a), trim(b);
  while (!b.empty()) {
    a = poly_mod(a, b);
    std::swap(a, b);
  }
  if (!a.empty()) {
    const fe li = inv(a.back());
    for (auto& c : a) c = mul(c, li);
  }
  return a;
}

poly mul_linear(const poly& p, const fe& r) {  // p * (X + r)
  poly q(p.size() + 1, zero());
  for (size_t i = 0; i < p.size(); i++) {
    q[i + 1] = add(q[i + 1], p[i]);
    q[i] = add(q[i], mul(p[i], r));
  }
  return q;
}

// ---- sparse polynomials ----

struct sparse {
  poly coef;
  std::vector<uint32_t> deg;  // last is 513
};

const std::vector<uint32_t>& central_degrees() {
  static const std::vector<uint32_t> d(std::begin(kCentralDegrees), std::end(kCentralDegrees));
  return d;
}

// Monic dense form, 514 coefficients.
poly monic_dense(const sparse& s) {
  poly p(514, zero());
  const fe li = inv(s.coef.back());
  for (size_t j = 0; j + 1 < s.deg.size(); j++) p[s.deg[j]] = add(p[s.deg[j]], mul(s.coef[j], li));
  p[513] = add(p[513], one());
  return p;
}

fe sparse_eval(const sparse& s, const fe& x) {
  fe acc = zero();
  for (size_t j = 0; j < s.deg.size(); j++) {
    fe pw = one();
    for (uint32_t k = 0; k < s.deg[j]; k++) pw = mul(pw, x);
    acc = add(acc, mul(s.coef[j], pw));
  }
  return acc;
}

// U^2 mod the monic P (dense |m|, non-zero lower degrees |terms|), reduced
// from the top one coefficient at a time.
poly ref_square_mod(const poly& u, const poly& m, const std::vector<uint32_t>& terms) {
  poly w(1025, zero());
  for (int k = 0; k < 513; k++) w[2 * k] = mul(u[k], u[k]);
  for (int i = 1024; i >= 513; i--)
    for (uint32_t d : terms) {
      fe t;
      gf2ext448_product(t.data(), w[i].data(), m[d].data());
      gf2ext448_add(w[i - 513 + d].data(), w[i - 513 + d].data(), t.data());
    }
  return poly(w.begin(), w.begin() + 513);
}

// X^(2^448) mod P: 448 squarings of X, each reduced from the top through the
// term list of the monic P.
poly ref_frobenius(const sparse& s) {
  const poly m = monic_dense(s);
  std::vector<uint32_t> terms;
  for (uint32_t d = 0; d < 513; d++)
    if (!is_zero(m[d])) terms.push_back(d);
  poly u(513, zero());
  u[1] = one();
  for (int step = 0; step < 448; step++) u = ref_square_mod(u, m, terms);
  return u;
}

// X^(2^448) mod P the long way round: a table of X^(128k) mod P for
// k = 5 .. 512 built by multiplying by X^128 and reducing from the top, then
// 62 passes of the 128th-power map from X^(2^14). Kept as the reference for
// the squaring kernels, which reach the same power with fewer products.
poly table_frobenius(const sparse& s) {
  const poly m = monic_dense(s);
  std::vector<poly> table(513);
  poly src(641, zero()), dst(641, zero());
  src[512] = one();
  for (int k = 5; k <= 512; k++) {
    std::fill(dst.begin(), dst.end(), zero());
    std::copy(src.begin(), src.begin() + 513, dst.begin() + 128);
    for (int i = 640; i >= 513; i--)
      for (size_t j = 0; j + 1 < s.deg.size(); j++) {
        const uint32_t d = s.deg[j];
        dst[d + i - 513] = add(dst[d + i - 513], mul(dst[i], m[d]));
      }
    table[k].assign(dst.begin(), dst.begin() + 513);
    std::swap(src, dst);
  }
  poly u = table[128];  // X^(2^14)
  for (int e = 14; e < 448; e += 7) {
    poly v(513, zero());
    for (int k = 0; k < 513; k++) {
      fe sq = u[k];
      for (int i = 0; i < 7; i++) sq = mul(sq, sq);
      if (k < 5) {
        v[128 * k] = add(v[128 * k], sq);
        continue;
      }
      for (int t = 0; t < 513; t++) v[t] = add(v[t], mul(sq, table[k][t]));
    }
    u = v;
  }
  return u;
}

// The elimination schedule, one step at a time.
int plain_gcd(fe res[2], poly A, poly B, unsigned d) {
  for (unsigned r = d; r >= 1; r--) {
    fe a = A[r], b = B[r];
    for (unsigned k = 0; k <= r; k++) B[k] = mul(a, B[k]);
    for (unsigned k = 0; k <= r; k++) A[k] = add(mul(b, A[k]), B[k]);
    if (r == 1) break;
    a = A[r - 1];
    b = B[r];
    for (unsigned k = 0; k < r; k++) A[k] = mul(b, A[k]);
    for (unsigned k = 0; k <= r; k++) B[k] = mul(a, B[k]);
    for (unsigned k = 0; k < r; k++) B[k + 1] = add(B[k + 1], A[k]);
  }
  res[0] = B[0];
  res[1] = B[1];
  return is_zero(A[0]) && is_zero(A[1]) && is_zero(B[2]) && !is_zero(B[1]) && !is_zero(B[0]);
}

struct verdict {
  int ok;
  fe root;
  int distinct_roots;  // from Euclid
  poly power;          // X^(2^448) mod P
};

// What the root finder must return, computed from the reference power.
verdict reference(const sparse& s) {
  const poly p = monic_dense(s);
  verdict v;
  v.power = ref_frobenius(s);
  poly r = v.power;
  r[1] = add(r[1], one());
  poly a(513);
  for (int k = 0; k < 513; k++) a[k] = add(mul(r[512], p[k]), k ? r[k - 1] : zero());
  fe g[2];
  v.ok = plain_gcd(g, a, r, 512);
  v.root = mul(g[0], inv(g[1]));
  const poly e = euclid(p, r);
  v.distinct_roots = static_cast<int>(e.size()) - 1;
  return v;
}

// Random coefficients on |degs| (last 513), then the low coefficients are
// solved so that the listed conditions hold.
enum class shape { random, root, two_roots, double_root, zero_root };

sparse make(std::mt19937_64& g, const std::vector<uint32_t>& degs, shape sh, const fe& x0,
            const fe& x1) {
  sparse s{rnd_poly(g, degs.size()), degs};
  auto value_without_low = [&](const fe& x, uint32_t skip_below) {
    sparse t = s;
    for (size_t j = 0; j < t.deg.size(); j++)
      if (t.deg[j] < skip_below) t.coef[j] = zero();
    return sparse_eval(t, x);
  };
  auto set = [&](uint32_t d, const fe& v) {
    for (size_t j = 0; j < s.deg.size(); j++)
      if (s.deg[j] == d) s.coef[j] = v;
  };
  switch (sh) {
    case shape::random:
      break;
    case shape::zero_root:
      set(0, zero());
      break;
    case shape::root:
      set(0, value_without_low(x0, 1));
      break;
    case shape::two_roots: {  // c0 + c1 x = rest(x) at x0 and x1
      const fe r0 = value_without_low(x0, 2), r1 = value_without_low(x1, 2);
      const fe c1 = mul(add(r0, r1), inv(add(x0, x1)));
      set(1, c1);
      set(0, add(r0, mul(c1, x0)));
      break;
    }
    case shape::double_root: {  // P'(x0) = 0 fixes c1, P(x0) = 0 fixes c0
      fe dv = zero();
      for (size_t j = 0; j < s.deg.size(); j++) {
        if (s.deg[j] % 2 == 0 || s.deg[j] == 1) continue;
        fe pw = one();
        for (uint32_t k = 0; k + 1 < s.deg[j]; k++) pw = mul(pw, x0);
        dv = add(dv, mul(s.coef[j], pw));
      }
      set(1, dv);
      set(0, value_without_low(x0, 1));
      break;
    }
  }
  return s;
}

struct root_case {
  std::string name;
  sparse p;
  verdict want;
};

// Draws until the reference reports the wanted number of distinct roots
// (|first| is the draw known to succeed, so the search is normally one step).
root_case search(const std::string& name, uint64_t seed, uint64_t first,
                 const std::vector<uint32_t>& degs, shape sh, int roots) {
  for (uint64_t i = first; i < first + 40; i++) {
    std::mt19937_64 g(seed * 1000 + i);
    const fe x0 = random_fe(g), x1 = random_fe(g);
    sparse s = make(g, degs, sh, x0, x1);
    verdict v = reference(s);
    if (roots < 0 || v.distinct_roots == roots) return {name, s, v};
  }
  ADD_FAILURE() << "no polynomial found for " << name;
  return {};
}

std::vector<uint32_t> many_degrees() {
  std::mt19937_64 g(77);
  std::vector<uint32_t> d = {0, 1, 512};
  while (d.size() < 130) d.push_back(static_cast<uint32_t>(g() % 513));
  d.push_back(5);  // a repeat
  std::shuffle(d.begin(), d.end(), g);
  d.push_back(513);
  return d;
}

const std::vector<root_case>& cases() {
  static const std::vector<root_case> all = [] {
    const auto& cd = central_degrees();
    std::vector<root_case> v;
    v.push_back(search("one root", 1, 4, cd, shape::root, 1));
    v.push_back(search("no root", 2, 0, cd, shape::random, 0));
    v.push_back(search("two roots", 3, 0, cd, shape::two_roots, -1));
    v.push_back(search("root 0 only", 4, 0, cd, shape::zero_root, 1));
    v.push_back(search("double root", 5, 2, cd, shape::double_root, 1));
    v.push_back(search("many terms", 6, 2, many_degrees(), shape::root, 1));
    // Scaled by a constant: same polynomial, same answer.
    root_case sc = v[0];
    sc.name = "scaled";
    std::mt19937_64 g(9);
    const fe lambda = random_fe(g);
    for (auto& c : sc.p.coef) c = mul(c, lambda);
    v.push_back(sc);
    // Terms before the last reordered and one split into two.
    root_case rs = v[0];
    rs.name = "reordered and split";
    const fe part = random_fe(g);
    rs.p.coef.insert(rs.p.coef.begin(), part);
    rs.p.deg.insert(rs.p.deg.begin(), rs.p.deg[10]);
    rs.p.coef[11] = add(rs.p.coef[11], part);
    std::vector<size_t> idx(rs.p.deg.size() - 1);
    for (size_t i = 0; i < idx.size(); i++) idx[i] = i;
    std::shuffle(idx.begin(), idx.end(), g);
    sparse sh = rs.p;
    for (size_t i = 0; i < idx.size(); i++)
      sh.coef[i] = rs.p.coef[idx[i]], sh.deg[i] = rs.p.deg[idx[i]];
    rs.p = sh;
    v.push_back(rs);
    root_case c1{"count 1", sparse{poly{random_fe(g)}, {513}}, {}};
    c1.want = reference(c1.p);
    v.push_back(c1);
    root_case zl = v[0];
    zl.name = "zero leading coefficient";
    zl.p.coef.back() = zero();
    zl.want = reference(zl.p);
    v.push_back(zl);
    return v;
  }();
  return all;
}

// ---- the dispatch paths ----

// The mask that leaves |k| the best kernel, and the feature it needs.
struct path {
  rf_kernel kernel;
  unsigned mask;
  const char* feature;
};
constexpr path kPaths[] = {{RF_KERNEL_BASE, CPU_MASK_PCLMUL_BASELINE, "PCLMULQDQ"},
                           {RF_KERNEL_V256, CPU_AVX512, "VPCLMULQDQ"},
                           {RF_KERNEL_V512, 0u, "AVX512"},
                           {RF_KERNEL_SOFT, ~0u, ""},
                           {RF_KERNEL_PMULL, 0u, "PMULL"}};

class Kernel : public ::testing::TestWithParam<rf_kernel> {
 protected:
  void SetUp() override {
    const path& p = kPaths[GetParam()];
    cpu_set_mask(p.mask);
    if (rf_kernels().square_id != GetParam())
      GTEST_SKIP() << p.feature << " unavailable on this CPU";
  }
  void TearDown() override { cpu_set_mask(0); }
};

std::string kernel_name(const ::testing::TestParamInfo<rf_kernel>& i) {
  static const char* const names[] = {"pclmul", "vpclmul256", "vpclmul512", "portable", "pmull"};
  return names[i.param];
}

// On one thread and pipelined over two (the helper takes the odd squarings),
// on the kernel's own schedule and, for the first case, on the other
// grouping (not on the portable kernel: a root finding takes seconds there,
// and its squarings are checked on both groupings one by one).
TEST_P(Kernel, FrobeniusPowerMatchesRepeatedSquaring) {
  const rf_grouping other = rf_kernel_grouping(GetParam()) == RF_PAIRS ? RF_QUADRUPLES : RF_PAIRS;
  const struct {
    const root_case* c;
    rf_grouping grouping;
  } rows[] = {
      {&cases()[0], RF_KERNEL_CHOICE}, {&cases()[5], RF_KERNEL_CHOICE}, {&cases()[0], other}};
  for (const auto& row : rows) {
    const root_case* c = row.c;
    if (row.grouping != RF_KERNEL_CHOICE && GetParam() == RF_KERNEL_SOFT) continue;
    for (unsigned threads : {1u, 2u}) {
      SCOPED_TRACE(testing::Message()
                   << c->name << ", " << threads << " thread(s)"
                   << (row.grouping == RF_KERNEL_CHOICE ? "" : ", other grouping"));
      const poly m = monic_dense(c->p);
      poly r(513);
      const unsigned long before = rf_kernel_runs(RF_SLOT_SQUARE, GetParam());
      const unsigned long piped = rf_pipelined_count();
      ASSERT_EQ(
          rf_frobenius(raw(r), raw(m), c->p.deg.data(), c->p.deg.size() - 1, threads, row.grouping),
          1);
      EXPECT_EQ(rf_kernel_runs(RF_SLOT_SQUARE, GetParam()), before + 1);
      EXPECT_EQ(rf_pipelined_count(), piped + (threads - 1));
      EXPECT_TRUE(r == c->want.power);
    }
  }
}

// The pipelined root finding through the public entry, as signing runs it.
// A short run (the ThreadSanitizer one, where a root finding takes seconds)
// takes the first two cases: one root, and no root.
TEST_P(Kernel, PipelinedRootFinderCases) {
  rootfind_set_threads(2);
  const unsigned long piped = rf_pipelined_count();
  const size_t rows = zor_test::short_run() ? 2 : cases().size();
  for (size_t i = 0; i < rows; ++i) {
    const root_case& c = cases()[i];
    SCOPED_TRACE(c.name);
    fe root;
    root.fill(0x5a);
    EXPECT_EQ(
        find_unique_root_sparse_poly(root.data(), raw(c.p.coef), c.p.deg.data(), c.p.deg.size()),
        c.want.ok);
    EXPECT_EQ(root, c.want.root);
  }
  rootfind_set_threads(1);
  EXPECT_GT(rf_pipelined_count(), piped);
}

// The power table with 62 passes of the 128th-power map gives the same
// X^(2^448) mod P as repeated squaring.
TEST(Frobenius, PowerTableMatchesRepeatedSquaring) {
  const root_case& c = cases()[0];
  EXPECT_TRUE(table_frobenius(c.p) == c.want.power);
}

TEST_P(Kernel, RootFinderCases) {
  for (const root_case& c : cases()) {
    SCOPED_TRACE(c.name);
    const sparse before = c.p;
    fe root;
    root.fill(0x5a);
    const int ok =
        find_unique_root_sparse_poly(root.data(), raw(c.p.coef), c.p.deg.data(), c.p.deg.size());
    EXPECT_EQ(ok, c.want.ok);
    EXPECT_EQ(root, c.want.root);
    EXPECT_TRUE(c.p.coef == before.coef && c.p.deg == before.deg);
    // The verdict itself, from the Euclidean root count.
    const bool unique = c.want.distinct_roots == 1 && !is_zero(c.want.root);
    EXPECT_EQ(ok, unique ? 1 : 0);
    if (ok) {
      EXPECT_TRUE(is_zero(sparse_eval(c.p, root)));
    }
    if (c.want.distinct_roots >= 2 || c.name == "root 0 only" || c.name == "count 1" ||
        c.name == "zero leading coefficient") {
      EXPECT_TRUE(is_zero(root));
    }
    if (c.want.distinct_roots == 0) {
      EXPECT_FALSE(is_zero(sparse_eval(c.p, root)));
    }
  }
  // Shape checks on the table itself, so that it covers what it names.
  EXPECT_EQ(cases()[0].want.ok, 1);
  EXPECT_EQ(cases()[4].want.ok, 1);
  EXPECT_GE(cases()[2].want.distinct_roots, 2);
}

// A dense P = (X + x0)(X + x1) Q of 514 terms has two roots whatever Q is.
TEST_P(Kernel, DenseProductOfLinearFactors) {
  std::mt19937_64 g(11);
  poly p = rnd_poly(g, 512);  // Q of degree 511
  p = mul_linear(mul_linear(p, random_fe(g)), random_fe(g));
  std::vector<uint32_t> deg(514);
  for (uint32_t i = 0; i < 514; i++) deg[i] = i;
  fe root;
  root.fill(1);
  EXPECT_EQ(find_unique_root_sparse_poly(root.data(), raw(p), deg.data(), 514), 0);
  EXPECT_TRUE(is_zero(root));
}

const rf_kernel kPathKernels[] = {
    RF_KERNEL_SOFT,
#if defined(__aarch64__)
    RF_KERNEL_PMULL,
#else
    RF_KERNEL_BASE,
    RF_KERNEL_V256,
    RF_KERNEL_V512,
#endif
};
INSTANTIATE_TEST_SUITE_P(Paths, Kernel, ::testing::ValuesIn(kPathKernels), kernel_name);

// ---- format, allocation and heap ----

TEST(RootFinder, RejectsMalformedInput) {
  const root_case& c = cases()[0];
  sparse last = c.p, high = c.p, big = c.p;
  last.deg.back() = 512;
  high.deg[3] = 513;
  big.coef.resize(515, one());
  big.deg.resize(515, 7);
  big.deg.back() = 513;
  const struct {
    const char* name;
    const sparse* s;
    unsigned count;
  } rows[] = {{"count 0", &c.p, 0},
              {"last degree 512", &last, 48},
              {"other degree 513", &high, 48},
              {"count 515", &big, 515}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    fe root;
    root.fill(0x77);
    EXPECT_EQ(find_unique_root_sparse_poly(root.data(), raw(r.s->coef), r.s->deg.data(), r.count),
              0);
    EXPECT_TRUE(is_zero(root));
  }
}

TEST(RootFinder, AllocationFailureIsAFailedAttempt) {
  const root_case& c = cases()[0];
  for (unsigned n : {1u, 2u}) {
    rf_fail_allocations(n);
    fe root;
    root.fill(3);
    EXPECT_EQ(find_unique_root_sparse_poly(root.data(), raw(c.p.coef), c.p.deg.data(), 48), 0);
    EXPECT_TRUE(is_zero(root));
    rf_fail_allocations(0);
  }
}

// The call's blocks are tens of kilobytes (heap) or mapped; either would show
// here. Small allocator-internal remainders from aligned allocation may stay
// cached, hence the slack.
TEST(RootFinder, ReleasesItsHeap) {
  const root_case& c = cases()[0];
  fe root;
  EXPECT_EQ(find_unique_root_sparse_poly(root.data(), raw(c.p.coef), c.p.deg.data(), 48), 1);
  const struct mallinfo2 before = mallinfo2();
  for (int i = 0; i < 3; i++)
    EXPECT_EQ(find_unique_root_sparse_poly(root.data(), raw(c.p.coef), c.p.deg.data(), 48), 1);
  const struct mallinfo2 after = mallinfo2();
  EXPECT_EQ(after.hblkhd, before.hblkhd);
  EXPECT_LT(after.uordblks, before.uordblks + 4096);
}

// ---- the dispatch table and its counters ----

struct run_counts {
  unsigned long n[RF_SLOTS][RF_KERNELS];
  static run_counts now() {
    run_counts c;
    for (int s = 0; s < RF_SLOTS; s++)
      for (int k = 0; k < RF_KERNELS; k++) c.n[s][k] = rf_kernel_runs(rf_slot(s), k);
    return c;
  }
};

// Every mask this CPU allows: the kernel each slot's counters say ran. A
// later row returns to an earlier mask, so a table that is not refilled
// after cpu_set_mask fails too; a short run (the sanitized one, where a
// portable root finding takes half a minute) returns to the unmasked CPU
// instead where its widest kernel differs from the row before.
TEST(Dispatch, EachSlotRecordsTheKernelThatRan) {
  cpu_set_mask(0);
  const unsigned has = cpu_features();
  struct Row {
    const char* name;
    unsigned mask, needs, lacks;
    rf_kernel want;
  };
  const Row again = zor_test::short_run() && (has & CPU_VPCLMULQDQ) != 0
                        ? Row{"nothing hidden again", 0, CPU_VPCLMULQDQ, 0,
                              (has & CPU_AVX512) != 0 ? RF_KERNEL_V512 : RF_KERNEL_V256}
                        : Row{"all hidden again", ~0u, 0, 0, RF_KERNEL_SOFT};
  const Row rows[] = {
      {"all hidden", ~0u, 0, 0, RF_KERNEL_SOFT},
      {"PCLMULQDQ baseline", CPU_MASK_PCLMUL_BASELINE, CPU_PCLMUL_AVX2, 0, RF_KERNEL_BASE},
      {"PCLMULQDQ and AVX2 hidden", CPU_PCLMUL_AVX2, CPU_PCLMUL_AVX2, 0, RF_KERNEL_SOFT},
      {"PMULL", 0, CPU_PMULL, 0, RF_KERNEL_PMULL},
      {"PMULL hidden", CPU_PMULL, CPU_PMULL, 0, RF_KERNEL_SOFT},
      {"AVX512 hidden", CPU_AVX512, CPU_VPCLMULQDQ, 0, RF_KERNEL_V256},
      {"AVX512 and GFNI hidden", CPU_AVX512 | CPU_GFNI, CPU_VPCLMULQDQ, 0, RF_KERNEL_V256},
      {"nothing hidden, no AVX512", 0, CPU_VPCLMULQDQ, CPU_AVX512, RF_KERNEL_V256},
      {"nothing hidden", 0, CPU_VPCLMULQDQ | CPU_AVX512, 0, RF_KERNEL_V512},
      {"VPCLMULQDQ hidden", CPU_VPCLMULQDQ, CPU_PCLMUL_AVX2, 0, RF_KERNEL_BASE},
      again,
  };
  const root_case& c = cases()[0];
  int ran = 0;
  for (const auto& r : rows) {
    if ((has & r.needs) != r.needs || (has & r.lacks) != 0) continue;
    SCOPED_TRACE(r.name);
    ran++;
    cpu_set_mask(r.mask);
    const run_counts before = run_counts::now();
    fe root;
    EXPECT_EQ(find_unique_root_sparse_poly(root.data(), raw(c.p.coef), c.p.deg.data(), 48), 1);
    const run_counts after = run_counts::now();
    for (int s = 0; s < RF_SLOTS; s++)
      for (int k = 0; k < RF_KERNELS; k++) {
        EXPECT_EQ(after.n[s][k] - before.n[s][k], k == r.want ? 1u : 0u)
            << "slot " << s << " kernel " << k;
      }
  }
  cpu_set_mask(0);
  EXPECT_GE(ran, 2);
}

// Worker threads sign: a root finding on another thread is counted where
// the calling thread reads the counters.
TEST(Dispatch, CountersAreProcessWide) {
  const root_case& c = cases()[0];
  const unsigned long finds = rf_frobenius_count();
  const rf_kernel k = rf_kernels().square_id;
  const unsigned long runs = rf_kernel_runs(RF_SLOT_SQUARE, k);
  std::thread t([&] {
    fe root;
    EXPECT_EQ(find_unique_root_sparse_poly(root.data(), raw(c.p.coef), c.p.deg.data(), 48), 1);
  });
  t.join();
  EXPECT_EQ(rf_frobenius_count(), finds + 1);
  EXPECT_EQ(rf_kernel_runs(RF_SLOT_SQUARE, k), runs + 1);
}

// ---- cancellation ----

TEST(Cancel, RaisedFlagStopsThisThreadOnly) {
  const root_case& c = cases()[0];
  std::atomic<bool> flag{true};
  rootfind_set_cancel(&flag);
  fe root;
  root.fill(7);
  EXPECT_EQ(find_unique_root_sparse_poly(root.data(), raw(c.p.coef), c.p.deg.data(), 48), 0);
  EXPECT_TRUE(is_zero(root));
  const poly m = monic_dense(c.p);
  poly r(513, one());
  EXPECT_EQ(rf_frobenius(raw(r), raw(m), c.p.deg.data(), 47), 0);
  EXPECT_TRUE(std::all_of(r.begin(), r.end(), is_zero));
  std::thread other([&] {  // no flag of its own
    fe x;
    EXPECT_EQ(find_unique_root_sparse_poly(x.data(), raw(c.p.coef), c.p.deg.data(), 48), 1);
    EXPECT_EQ(x, c.want.root);
  });
  other.join();
  flag = false;
  EXPECT_EQ(find_unique_root_sparse_poly(root.data(), raw(c.p.coef), c.p.deg.data(), 48), 1);
  EXPECT_EQ(root, c.want.root);
  flag = true;
  rootfind_set_cancel(nullptr);
  EXPECT_EQ(find_unique_root_sparse_poly(root.data(), raw(c.p.coef), c.p.deg.data(), 48), 1);
  EXPECT_EQ(root, c.want.root);
}

// ---- each kernel directly, the wider family also on emulated vectors ----

// N 128-bit lanes of the portable lane, lane by lane: the family's
// schedule, lane packing and unpacking at N lanes, on any CPU.
template <int N>
struct emu_vec {
  v128 l[N];
};
template <int N>
struct emu_tag {
  using v = emu_vec<N>;
};
template <int N>
struct lane_emu {
  using tag = emu_tag<N>;
  using v = emu_vec<N>;
  static constexpr int W = N;
  template <typename F>
  static v each(F f) {
    v r;
    for (int i = 0; i < N; i++) r.l[i] = f(i);
    return r;
  }
  static v x(v a, v b) {
    return each([&](int i) { return lane_soft::x(a.l[i], b.l[i]); });
  }
  template <int I>
  static v clmul(v a, v b) {
    return each([&](int i) { return lane_soft::clmul<I>(a.l[i], b.l[i]); });
  }
  static v shl8(v a) {
    return each([&](int i) { return lane_soft::shl8(a.l[i]); });
  }
  static v shr8(v a) {
    return each([&](int i) { return lane_soft::shr8(a.l[i]); });
  }
  static v hi64(v a) {
    return each([&](int i) { return lane_soft::hi64(a.l[i]); });
  }
  static v lo64(v a, v b) {
    return each([&](int i) { return lane_soft::lo64(a.l[i], b.l[i]); });
  }
  static v mid64(v hi, v lo) {
    return each([&](int i) { return lane_soft::mid64(hi.l[i], lo.l[i]); });
  }
  static v set1(long long c) {
    return each([&](int) { return lane_soft::set1(c); });
  }
  static v low_word(v a) {
    return each([&](int i) { return lane_soft::low_word(a.l[i]); });
  }
  static v zero() {
    return each([](int) { return v128_make(0, 0); });
  }
  static v load(const uint64_t* p) {
    return each([&](int i) { return v128_make(p[2 * i], p[2 * i + 1]); });
  }
  static void store(uint64_t* p, v a) {
    for (int i = 0; i < N; i++) std::memcpy(p + 2 * i, &a.l[i], 16);
  }
  static v reg(v a) { return a; }
  static void lanes(v128 out[N], v a) {
    for (int i = 0; i < N; i++) out[i] = a.l[i];
  }
  static v from_lanes(const v128 in[N]) {
    return each([&](int i) { return in[i]; });
  }
  static v bcast(v128 a) {
    return each([&](int) { return a; });
  }
};

// The same with the operands in a layout other than its width's own.
template <int N, class Layout>
struct lane_emu_as : lane_emu<N> {
  using layout = Layout;
};

struct kernel_row {
  const char* name;
  rf_square_fn square;
  rf_gcd_sweep_fn sweep;
  unsigned needs;
  const char* feature;
  rf_operands ops;
  rf_square_alone_fn two_phase = nullptr;  // the lane's two-phase squaring
};

void square_emu256(uint8_t* v, const uint8_t* u, rf_work* w, const rf_schedule& s,
                   const rf_pipe* pipe) {
  rf_square_lanes<lane_emu<2>>(v, u, w, s, pipe);
}
void square_emu512(uint8_t* v, const uint8_t* u, rf_work* w, const rf_schedule& s,
                   const rf_pipe* pipe) {
  rf_square_lanes<lane_emu<4>>(v, u, w, s, pipe);
}
template <class L>
void square_emu(uint8_t* v, const uint8_t* u, rf_work* w, const rf_schedule& s,
                const rf_pipe* pipe) {
  rf_square_lanes<L>(v, u, w, s, pipe);
}
template <class L>
void two_phase(uint8_t* v, const uint8_t* u, rf_work* w, const rf_schedule& s) {
  rf_square_two_phase<L>(v, u, w, s);
}
gf448_v sweep_emu256(gf2ext448* a, gf2ext448* b, unsigned r, const gf448_fixed f[3]) {
  return rf_gcd_sweep_lanes<lane_emu<2>>(a, b, r, f);
}
gf448_v sweep_emu512(gf2ext448* a, gf2ext448* b, unsigned r, const gf448_fixed f[3]) {
  return rf_gcd_sweep_lanes<lane_emu<4>>(a, b, r, f);
}

// Each kernel on its own layout (rf_kernel_operands).
const kernel_row kKernelRows[] = {
    // The portable kernel squares alone on two phases; its one-phase form
    // (the handoff's) is the second row.
    {"portable", rf_square_soft, rf_gcd_sweep_soft, 0, "", rf_kernel_operands(RF_KERNEL_SOFT)},
    {"portable_one_phase", rf_square_one_phase_soft, rf_gcd_sweep_soft, 0, "",
     rf_kernel_operands(RF_KERNEL_SOFT), rf_square_two_phase_soft},
#if defined(__x86_64__)
    {"pclmul", rf_square_base, rf_gcd_sweep_base, CPU_PCLMUL_AVX2, "PCLMULQDQ",
     rf_kernel_operands(RF_KERNEL_BASE), rf_square_two_phase_base},
    {"vpclmul256", rf_square_v256, rf_gcd_sweep_v256, CPU_VPCLMULQDQ, "VPCLMULQDQ",
     rf_kernel_operands(RF_KERNEL_V256), rf_square_two_phase_v256},
    {"vpclmul512", rf_square_v512, rf_gcd_sweep_v512, CPU_VPCLMULQDQ | CPU_AVX512, "AVX512",
     rf_kernel_operands(RF_KERNEL_V512), rf_square_two_phase_v512},
#elif defined(__aarch64__)
    {"pmull", rf_square_pmull, rf_gcd_sweep_pmull, CPU_PMULL, "PMULL",
     rf_kernel_operands(RF_KERNEL_PMULL)},
#endif
    {"emulated256", square_emu256, sweep_emu256, 0, "", RF_OPERANDS_22, two_phase<lane_emu<2>>},
    {"emulated512", square_emu512, sweep_emu512, 0, "", RF_OPERANDS_24, two_phase<lane_emu<4>>},
};

// The emulated widths on the layouts no kernel of theirs takes (squarings
// only: the sweep has no expanded operands).
const kernel_row kLayoutRows[] = {
    {"emulated128_24", square_emu<lane_emu_as<1, rf_layout24>>, nullptr, 0, "", RF_OPERANDS_24,
     two_phase<lane_emu_as<1, rf_layout24>>},
    {"emulated256_24", square_emu<lane_emu_as<2, rf_layout24>>, nullptr, 0, "", RF_OPERANDS_24,
     two_phase<lane_emu_as<2, rf_layout24>>},
    {"emulated512_22", square_emu<lane_emu_as<4, rf_layout22>>, nullptr, 0, "", RF_OPERANDS_22,
     two_phase<lane_emu_as<4, rf_layout22>>},
};

std::ostream& operator<<(std::ostream& os, const kernel_row& r) {
  return os << r.name;
}

class KernelDirect : public ::testing::TestWithParam<kernel_row> {
 protected:
  void SetUp() override {
    if ((cpu_features() & GetParam().needs) != GetParam().needs)
      GTEST_SKIP() << GetParam().feature << " unavailable on this CPU";
  }
};

fe all_ones() {
  fe e;
  e.fill(0xff);
  return e;
}

// One squaring of U against the full reduction, twice in a row (the second
// on state the first left), for several degree lists and inputs.
// |with_dense|: the rows of 513 degrees too (the other layouts' emulated
// rows leave them to the kernels' own rows, which run the same family code).
void check_squarings(const kernel_row& kernel, bool with_dense = true) {
  std::mt19937_64 g(21);
  std::vector<uint32_t> dense(513), wide = many_degrees();
  for (uint32_t i = 0; i < 513; i++) dense[i] = i;
  wide.pop_back();  // the leading 513
  const struct {
    const char* name;
    std::vector<uint32_t> deg;
    bool ones;  // all-ones coefficients and input instead of random ones
  } rows[] = {{"central", {kCentralDegrees, kCentralDegrees + 47}, false},
              {"central, all ones", {kCentralDegrees, kCentralDegrees + 47}, true},
              {"130 random degrees", wide, false},
              {"dense", dense, false},
              {"dense, all ones", dense, true},
              {"quadruples of each distance pair",
               {0,  1,  2,   3,   8,   10,  12,  14,  32,  36,  40,  44,  64,  65,
                68, 69, 100, 102, 108, 110, 200, 201, 208, 209, 503, 504, 511, 512},
               false},
              {"512 only", {512}, false},
              {"0 only", {0}, true},
              {"none", {}, false}};
  // Both groupings on every kernel: each must give the reference, on the
  // state its own previous squaring left.
  const rf_grouping groupings[] = {RF_PAIRS, RF_QUADRUPLES};
  std::unique_ptr<rf_schedule> sched[2] = {std::make_unique<rf_schedule>(),
                                           std::make_unique<rf_schedule>()};
  std::unique_ptr<rf_work> work[2] = {std::make_unique<rf_work>(), std::make_unique<rf_work>()};
  for (const auto& r : rows) {
    if (!with_dense && r.deg.size() > 200) continue;
    SCOPED_TRACE(r.name);
    poly m(514, zero());
    std::vector<uint32_t> terms;
    for (uint32_t d : r.deg) m[d] = r.ones ? all_ones() : random_fe(g);
    for (uint32_t d = 0; d < 513; d++)
      if (!is_zero(m[d])) terms.push_back(d);
    m[513] = one();
    for (int i = 0; i < 2; i++) {
      rf_build_schedule(sched[i].get(), r.deg.data(), static_cast<unsigned>(r.deg.size()),
                        groupings[i]);
      rf_prepare_operands(work[i].get(), *sched[i], raw(m), kernel.ops);
    }
    poly u = r.ones ? poly(513, all_ones()) : rnd_poly(g, 513);
    for (int step = 0; step < 2; step++) {
      const poly want = ref_square_mod(u, m, terms);
      for (int i = r.deg.size() > 200 ? 1 : 0; i < 2; i++) {  // dense: quadruples alone (slow rows)
        poly v(513, one());
        kernel.square(raw(v)[0], raw(u)[0], work[i].get(), *sched[i], nullptr);
        ASSERT_TRUE(v == want) << "step " << step << (i ? ", quadruples" : ", pairs");
        if (!kernel.two_phase) continue;
        poly v2(513, one());
        kernel.two_phase(raw(v2)[0], raw(u)[0], work[i].get(), *sched[i]);
        ASSERT_TRUE(v2 == want) << "step " << step << ", two phases on "
                                << (i ? "quadruples" : "pairs");
      }
      u = want;
    }
  }
}

TEST_P(KernelDirect, SquaringMatchesFullReduction) {
  check_squarings(GetParam());
}

class KernelLayout : public ::testing::TestWithParam<kernel_row> {};

TEST_P(KernelLayout, SquaringMatchesFullReduction) {
  check_squarings(GetParam(), false);
}

// The sweep against its definition, for lengths around each lane count.
TEST_P(KernelDirect, GcdSweepMatchesTheSteps) {
  std::mt19937_64 g(22);
  for (unsigned r : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 511u, 512u}) {
    for (bool ones : {false, true}) {
      SCOPED_TRACE(testing::Message() << "r " << r << (ones ? " all ones" : ""));
      poly a = ones ? poly(r + 1, all_ones()) : rnd_poly(g, r + 1);
      poly b = ones ? poly(r + 1, all_ones()) : rnd_poly(g, r + 1);
      fe fv[3];
      gf448_fixed f[3];
      for (int i = 0; i < 3; i++) {
        fv[i] = ones ? all_ones() : random_fe(g);
        f[i] = gf448_prepare(gf448_load(fv[i].data()));
      }
      poly wa = a, wb = b;
      fe prev = zero();
      for (unsigned k = 0; k < r; k++) {
        const fe an = add(mul(fv[0], wa[k]), mul(fv[1], wb[k]));
        wb[k] = add(mul(fv[2], wb[k]), prev);
        wa[k] = prev = an;
      }
      fe got;
      gf448_store(got.data(), GetParam().sweep(raw(a), raw(b), r, f));
      EXPECT_EQ(got, prev);
      EXPECT_TRUE(a == wa);
      EXPECT_TRUE(b == wb);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, KernelDirect, ::testing::ValuesIn(kKernelRows),
                         [](const ::testing::TestParamInfo<kernel_row>& i) {
                           return std::string(i.param.name);
                         });
INSTANTIATE_TEST_SUITE_P(Widths, KernelLayout, ::testing::ValuesIn(kLayoutRows),
                         [](const ::testing::TestParamInfo<kernel_row>& i) {
                           return std::string(i.param.name);
                         });
// ---- the Karatsuba operand layout shared by the kernels ----

// Both layouts against the schoolbook product of the words, unreduced.
// The products are bilinear in the words, so the pairs of one-word operands
// (a bit in word i times a bit in word j, every i and j) check every term
// a_i b_j of the formula; edge and random operands follow.
TEST(Kernels, ExpandedOperandsRecombineToTheProduct) {
  const auto words = [](const fe& a) {
    std::array<uint64_t, 7> w;
    std::memcpy(w.data(), a.data(), 56);
    return w;
  };
  const auto schoolbook = [&](const fe& a, const fe& b) {
    std::array<uint64_t, 14> p{};
    const auto x = words(a), y = words(b);
    for (int i = 0; i < 7; i++)
      for (int j = 0; j < 7; j++) {
        const v128 t = clmul64(x[i], y[j]);
        p[i + j] ^= v128_word(t, 0);
        p[i + j + 1] ^= v128_word(t, 1);
      }
    return p;
  };
  const auto wide_words = [](const gf448_wide& w) {
    std::array<uint64_t, 14> p;
    for (int i = 0; i < 7; i++)
      p[2 * i] = v128_word(w.p[i], 0), p[2 * i + 1] = v128_word(w.p[i], 1);
    return p;
  };
  std::vector<fe> v;
  for (int i = 0; i < 7; i++)
    for (int bit : {0, 63}) {
      fe e{};
      e[8 * i + bit / 8] = static_cast<uint8_t>(1u << (bit % 8));
      v.push_back(e);
    }
  v.push_back(zero());
  v.push_back(all_ones());
  fe alt;
  alt.fill(0xaa);
  v.push_back(alt);
  std::mt19937_64 g(12);
  for (int i = 0; i < 40; i++) v.push_back(random_fe(g));
  const auto via24 = [](const rf_expanded& ea, const rf_expanded& eb) {
    v128 p[24];
    for (int k = 0; k < 24; k++) p[rf_product[k]] = clmul64(ea.q[k], eb.q[k]);
    return rf_recombine(p);
  };
  const auto via22 = [](const rf_expanded& ea, const rf_expanded& eb) {
    v128 p[RF22_PRODUCTS];
    for (int k = 0; k < 24; k++) {
      if (rf_layout22::used(k))
        p[rf_layout22::product(k)] = clmul64(ea.q[k], eb.q[k]);
      else
        EXPECT_TRUE(ea.q[k] == 0 && eb.q[k] == 0) << "word " << k;
    }
    return rf22_recombine(p);
  };
  for (const fe& a : v)
    for (const fe& b : v) {
      const auto want = schoolbook(a, b);
      rf_expanded ea, eb;
      rf_expand(&ea, gf448_load(a.data()));
      rf_expand(&eb, gf448_load(b.data()));
      ASSERT_EQ(wide_words(via24(ea, eb)), want) << "24 products";
      rf22_expand(&ea, gf448_load(a.data()));
      rf22_expand(&eb, gf448_load(b.data()));
      ASSERT_EQ(wide_words(via22(ea, eb)), want) << "22 products";
    }
}

// ---- the reduction schedule ----

// Replays a schedule on symbols: each output must receive every product
// c[t - d] m_d exactly once (mod 2), and read only finished coefficients.
struct schedule_check {
  size_t products = 0;  // multiplications per squaring
  size_t naive = 0;     // one per present degree and coefficient
  unsigned pairs = 0, quadruples = 0;
};

schedule_check replay(const std::vector<uint32_t>& degrees, rf_grouping grouping) {
  auto s = std::make_unique<rf_schedule>();
  rf_build_schedule(s.get(), degrees.data(), static_cast<unsigned>(degrees.size()), grouping);
  using term = std::pair<int, int>;  // (coefficient index, degree)
  using sum = std::set<term>;
  const auto toggle = [](sum* x, const term& e) {
    if (!x->erase(e)) x->insert(e);
  };
  const auto add = [&](sum* x, const sum& y) {
    for (const term& e : y) toggle(x, e);
  };
  const auto degrees_of = [&](unsigned m) {
    if (m < s->n) return std::vector<int>{s->deg[m]};
    const unsigned k = m - s->n;
    EXPECT_LT(k, s->sums);
    std::vector<int> d;
    for (unsigned i = 0; i < s->sum_m_count[k]; i++) d.push_back(s->deg[s->sum_m[k][i]]);
    return d;
  };
  // The rings: in range, apart, and the last group feeds the output.
  EXPECT_LE(s->groups, RF_GROUP_MAX);
  std::vector<int> owner(RF_RING_SLOTS, -1);
  for (unsigned g = 0; g < s->groups; g++) {
    const rf_group& G = s->group[g];
    EXPECT_LE(G.delta, RF_DELTA_MAX);
    EXPECT_LE(G.ring + 2u * G.delta, RF_RING_SLOTS);
    for (unsigned i = G.ring; i < std::min(G.ring + 2u * G.delta, RF_RING_SLOTS); i++) {
      EXPECT_EQ(owner[i], -1) << "ring slot " << i << " shared";
      owner[i] = static_cast<int>(g);
    }
  }
  if (s->groups) {
    EXPECT_FALSE(s->group[s->groups - 1].chained);
  }
  schedule_check out;
  std::map<unsigned, sum> ring;
  rf_ends k{0, 0, 0};
  for (int t = RF_TOP; t >= 0; t--) {
    const auto product = [&](sum* x, std::vector<int> cs, unsigned m) {
      for (int c : cs) {
        EXPECT_TRUE(c >= 0 && c < static_cast<int>(RF_C));
        EXPECT_GT(static_cast<int>(RF_DEG) + c, t) << "coefficient not finished";
        for (int d : degrees_of(m)) toggle(x, {c, d});
      }
      out.products++;
    };
    const auto run = [&](sum* x, const rf_ends& e) {
      for (; k.op < e.op; k.op++) product(x, {s->op[k.op].c}, s->op[k.op].m);
      for (; k.sum < e.sum; k.sum++)
        product(x, {s->sum[k.sum].c0, s->sum[k.sum].c1}, s->sum[k.sum].m);
      for (; k.sum4 < e.sum4; k.sum4++) {
        const rf_sum4_op& o = s->sum4[k.sum4];
        product(x, {o.c[0], o.c[1], o.c[2], o.c[3]}, o.m);
      }
    };
    const auto slot = [](const rf_group& g, int at) { return g.ring + (at & (2 * g.delta - 1)); };
    sum got;
    for (unsigned g = 0; g < s->groups; g++) {
      const rf_group& G = s->group[g];
      if (g && !s->group[g - 1].chained) got.clear();
      run(&got, s->end[t][g]);
      ring[slot(G, t)] = got;
      if (G.chained && t + G.delta <= static_cast<int>(RF_TOP))
        add(&got, ring[slot(G, t + G.delta)]);
    }
    run(&got, s->end[t][RF_GROUP_MAX]);
    for (unsigned g = 0; g < s->groups; g++) {
      const rf_group& G = s->group[g];
      if (G.chained) continue;
      if (g + 1 < s->groups) add(&got, ring[slot(G, t)]);
      if (t + G.delta <= static_cast<int>(RF_TOP)) add(&got, ring[slot(G, t + G.delta)]);
    }
    sum want;
    for (unsigned d = 0; d < s->n; d++) {
      const int c = t - s->deg[d];
      if (c >= 0 && c < static_cast<int>(RF_C)) want.insert({c, s->deg[d]}), out.naive++;
    }
    EXPECT_TRUE(got == want) << "output " << t;
    if (got != want) break;
  }
  EXPECT_LE(k.op, RF_OPS);
  EXPECT_LE(k.sum, RF_SUM_OPS);
  EXPECT_LE(k.sum4, RF_SUM4_OPS);
  EXPECT_EQ(out.products, rf_schedule_products(*s));
  out.pairs = s->pairs;
  out.quadruples = s->quadruples;
  return out;
}

TEST(Schedule, EveryProductOnceFromFinishedCoefficients) {
  std::vector<uint32_t> dense(513);
  for (uint32_t d = 0; d < 513; d++) dense[d] = d;
  std::vector<uint32_t> central = central_degrees();
  central.pop_back();
  std::vector<uint32_t> many = many_degrees();
  many.pop_back();
  const struct {
    const char* name;
    std::vector<uint32_t> degrees;
  } rows[] = {
      {"central", central},
      {"many", many},
      {"dense", dense},
      // every distance, pairs ending at 512 and a pair that reaches past it
      {"each distance", {0, 1, 10, 12, 20, 24, 40, 48, 100, 500, 502, 504, 508, 511, 512}},
      // a quadruple of each of the six distance pairs (more than the rings
      // can chain), one ending at 512, and the rest in pairs
      {"each quadruple",
       {0,  1,   2,   3,   8,   10,  12,  14,  32,  36,  40,  44,  64,  65,  68,
        69, 100, 102, 108, 110, 200, 201, 208, 209, 300, 302, 503, 504, 511, 512}},
      {"512 only", {512}},
      {"0 only", {0}},
      {"none", {}},
  };
  std::map<std::pair<std::string, rf_grouping>, schedule_check> seen;
  for (const auto& r : rows) {
    for (rf_grouping grouping : {RF_PAIRS, RF_QUADRUPLES}) {
      SCOPED_TRACE(testing::Message() << r.name << (grouping == RF_PAIRS ? ", pairs" : ""));
      seen[{r.name, grouping}] = replay(r.degrees, grouping);
    }
  }
  // The groupings are what make the squarings cheaper: 19,200 products with
  // pairs alone (of 24,064), 17,792 with quadruples.
  const schedule_check pairs = seen[{"central", RF_PAIRS}];
  const schedule_check quads = seen[{"central", RF_QUADRUPLES}];
  EXPECT_EQ(pairs.naive, 512u * 47);
  EXPECT_EQ(pairs.products, 19200u);
  EXPECT_EQ(pairs.quadruples, 0u);
  EXPECT_EQ(quads.quadruples, 3u);
  EXPECT_EQ(quads.products, 17792u);
  const unsigned dense_quads = seen[{"dense", RF_QUADRUPLES}].quadruples;
  const unsigned each_quads = seen[{"each quadruple", RF_QUADRUPLES}].quadruples;
  EXPECT_GT(dense_quads, 100u);
  EXPECT_EQ(each_quads, 4u);  // one per chained ring
}

// ---- polynomial routines ----

TEST(PolyEval, MatchesHorner) {
  std::mt19937_64 g(13);
  const poly p = rnd_poly(g, 520);
  const fe x = random_fe(g);
  struct {
    unsigned d;
    fe x;
  } rows[] = {{513, x}, {519, x}, {1, x}, {0, x}, {513, zero()}, {513, one()}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.d);
    fe out;
    poly_eval(out.data(), raw(p), r.d, r.x.data());
    EXPECT_EQ(out, horner(p, r.d, r.x));
  }
  fe out;
  poly_eval(out.data(), raw(p), 513, zero().data());
  EXPECT_EQ(out, p[0]);
  fe sum = zero();
  for (unsigned i = 0; i <= 513; i++) sum = add(sum, p[i]);
  poly_eval(out.data(), raw(p), 513, one().data());
  EXPECT_EQ(out, sum);
  fe xo = x;  // out aliasing x
  poly_eval(xo.data(), raw(p), 300, xo.data());
  EXPECT_EQ(xo, horner(p, 300, x));
}

TEST(PolyNormalize, DividesByTheLeadingCoefficient) {
  std::mt19937_64 g(14);
  for (unsigned d : {0u, 1u, 9u, 513u}) {
    SCOPED_TRACE(d);
    const poly src = rnd_poly(g, d + 1);
    poly dst(d + 1);
    poly_normalize(raw(dst), raw(src), d);
    EXPECT_EQ(dst[d], one());
    for (unsigned i = 0; i < d; i++) EXPECT_EQ(mul(dst[i], src[d]), src[i]);
    poly in_place = src;
    poly_normalize(raw(in_place), raw(in_place), d);
    EXPECT_TRUE(in_place == dst);
  }
  poly z = rnd_poly(g, 4);
  z[3] = zero();
  poly_normalize(raw(z), raw(z), 3);
  EXPECT_TRUE(is_zero(z[0]) && is_zero(z[1]) && is_zero(z[2]));
  EXPECT_EQ(z[3], one());
}

std::string dump(const poly& p, unsigned d) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  poly_fdump(f, raw(p), d);
  std::fclose(f);
  std::string s(buf, len);
  std::free(buf);
  return s;
}

TEST(PolyFdump, ExactTextForm) {
  poly p(2);
  for (int i = 0; i < 56; i++)
    p[0][i] = static_cast<uint8_t>(i), p[1][i] = static_cast<uint8_t>(0xff - i);
  std::string line0 = "[56][";
  for (int i = 0; i < 56; i++) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%02x,", i);
    line0 += b;
    if (i % 8 == 7) line0 += ' ';
  }
  line0 += "]X(0)\n";
  EXPECT_EQ(dump(p, 0), line0);
  const std::string two = dump(p, 1);
  EXPECT_EQ(two.substr(0, 10), "[56][0xff,");
  EXPECT_NE(two.find("0xf8, 0xf7,"), std::string::npos);
  EXPECT_EQ(two.substr(two.find('\n') + 1), "+" + line0);
  EXPECT_EQ(std::count(two.begin(), two.end(), '\n'), 2);
  EXPECT_EQ(dump(p, static_cast<unsigned>(-1)), "");
}

// ---- the fixed-schedule gcd ----

struct gcd_case {
  const char* name;
  poly a, b;
  int ok;
  fe root;  // checked when ok
};

std::vector<gcd_case> gcd_cases() {
  std::mt19937_64 g(15);
  const fe x0 = random_fe(g), x1 = random_fe(g);
  std::vector<gcd_case> v;
  auto times = [](poly p, std::initializer_list<fe> roots) {
    for (const fe& r : roots) p = mul_linear(p, r);
    return p;
  };
  // Generic cofactors of degree 511 / 510 give a common factor of exactly
  // the listed roots (with overwhelming probability).
  v.push_back(
      {"one common root", times(rnd_poly(g, 512), {x0}), times(rnd_poly(g, 512), {x0}), 1, x0});
  v.push_back({"coprime", rnd_poly(g, 513), rnd_poly(g, 513), 0, zero()});
  v.push_back({"two common roots", times(rnd_poly(g, 511), {x0, x1}),
               times(rnd_poly(g, 511), {x0, x1}), 0, zero()});
  v.push_back({"common double root", times(rnd_poly(g, 511), {x0, x0}),
               times(rnd_poly(g, 511), {x0, x0}), 0, zero()});
  v.push_back({"common root 0", times(rnd_poly(g, 512), {zero()}),
               times(rnd_poly(g, 512), {zero()}), 0, zero()});
  poly small_a = times(rnd_poly(g, 2), {x1}), small_b = times(rnd_poly(g, 2), {x1});
  v.push_back({"degree 2", small_a, small_b, 1, x1});
  return v;
}

TEST_P(Kernel, GcdFixedScheduleCases) {
  for (const gcd_case& c : gcd_cases()) {
    SCOPED_TRACE(c.name);
    const unsigned d = static_cast<unsigned>(c.a.size() - 1);
    const poly a0 = c.a, b0 = c.b;
    fe res[2], again[2], plain[2];
    const int ok = _get_deg1poly_gcd(reinterpret_cast<gf2ext448*>(res), raw(c.a), raw(c.b), d);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(plain_gcd(plain, c.a, c.b, d), ok);
    EXPECT_EQ(res[0], plain[0]);
    EXPECT_EQ(res[1], plain[1]);
    if (ok) {
      EXPECT_EQ(mul(res[0], inv(res[1])), c.root);
    }
    if (std::string(c.name) == "common root 0") {
      EXPECT_TRUE(is_zero(res[0]));
    }
    EXPECT_EQ(_get_deg1poly_gcd(reinterpret_cast<gf2ext448*>(again), raw(c.a), raw(c.b), d), ok);
    EXPECT_EQ(again[0], res[0]);
    EXPECT_EQ(again[1], res[1]);
    EXPECT_TRUE(c.a == a0 && c.b == b0);
  }
}

TEST_P(Kernel, GcdRejectsDegreesOutsideItsStorage) {
  std::mt19937_64 g(16);
  const poly p = rnd_poly(g, 521);
  fe res[2];
  res[0].fill(9);
  EXPECT_EQ(_get_deg1poly_gcd(reinterpret_cast<gf2ext448*>(res), raw(p), raw(p), 1), 0);
  EXPECT_TRUE(is_zero(res[0]));
  EXPECT_EQ(_get_deg1poly_gcd(reinterpret_cast<gf2ext448*>(res), raw(p), raw(p), 520), 0);
  // d = 519 is the largest the working copies hold.
  fe plain[2];
  const int ok = _get_deg1poly_gcd(reinterpret_cast<gf2ext448*>(res), raw(p), raw(p), 519);
  EXPECT_EQ(ok, plain_gcd(plain, p, p, 519));
  EXPECT_EQ(res[0], plain[0]);
}

}  // namespace
