// The reduction schedule of the squarings, built from P's public degrees.
#include <array>

#include "rootfind/internal.h"

namespace zor {

namespace {

constexpr unsigned kOutput = RF_GROUP_MAX;  // the output's own products
constexpr int kAbsent = -1;

// Quadruple distances (d, e), tried in this order at each lowest free
// degree: neighbouring distances first. Over the central degree list this
// order reaches the fewest products any choice of quadruples and pairs with
// distances up to 8 has (17,792 per squaring).
constexpr std::array<std::array<unsigned, 2>, 6> kPatterns = {
    {{1, 2}, {2, 4}, {4, 8}, {1, 4}, {2, 8}, {1, 8}}};

// One kind of product of a grouping: at output t it is formed for the block
// j = t - a - off when j has the |clear| bits clear, as
// (sum of c[j + cs[i]], i < nc) * m[m], into group |seg|.
struct term {
  int16_t a, off, clear;
  int16_t cs[4];
  uint8_t nc, seg;
  uint16_t m;
};

struct builder {
  explicit builder(rf_schedule* sched) : s(sched) {}
  rf_schedule* s;
  bool present[RF_DEG] = {}, taken[RF_DEG] = {};
  uint16_t index[RF_DEG] = {};
  // Per distance: its group, and the chained quadruple ring in front of it
  // (its distance x, or 0; its pattern's index in kPatterns).
  int group_of[RF_DELTA_MAX + 1] = {}, chain_x[RF_DELTA_MAX + 1] = {},
                              chain_p[RF_DELTA_MAX + 1] = {};
  int chain_group[kPatterns.size()] = {};
  bool distance_used[RF_DELTA_MAX + 1] = {};
  struct quad {
    unsigned a, d, e, pattern;
  };
  struct pair {
    unsigned a, delta;
  };
  std::array<quad, RF_DEG / 4> quads;
  std::array<pair, RF_DEG / 2> pairs;
  unsigned nquads = 0, npairs = 0;
  static constexpr unsigned kTerms = (9 * RF_DEG + 3) / 4;  // at most 9 per 4 degrees
  std::array<term, kTerms> terms;
  std::array<uint16_t, kTerms> by_group;  // term numbers, group by group
  unsigned nterms = 0;
  unsigned first[kOutput + 2] = {};  // by_group[first[g] .. first[g + 1]) is group g's

  bool free(unsigned d) const { return d < RF_DEG && present[d] && !taken[d]; }

  // The quadruple's pattern gets a chained ring in front of one of its two
  // distances, if either is still without one.
  bool assign(unsigned p) {
    const unsigned d = kPatterns[p][0], e = kPatterns[p][1];
    for (unsigned y : {e, d}) {
      if (chain_x[y] && chain_p[y] == static_cast<int>(p)) return true;
    }
    for (unsigned y : {e, d}) {
      if (chain_x[y]) continue;
      chain_x[y] = static_cast<int>(y == e ? d : e);
      chain_p[y] = static_cast<int>(p);
      return true;
    }
    return false;
  }

  void pick_quadruples() {
    for (unsigned a = 0; a < RF_DEG; a++)
      for (unsigned p = 0; p < kPatterns.size(); p++) {
        const unsigned d = kPatterns[p][0], e = kPatterns[p][1];
        if (!free(a) || !free(a + d) || !free(a + e) || !free(a + d + e) || !assign(p)) continue;
        taken[a] = taken[a + d] = taken[a + e] = taken[a + d + e] = true;
        quads[nquads++] = {a, d, e, p};
        distance_used[d] = distance_used[e] = true;
      }
  }

  void take_pair(unsigned a, unsigned delta) {
    if (!free(a) || !free(a + delta)) return;
    taken[a] = taken[a + delta] = true;
    pairs[npairs++] = {a, delta};
    distance_used[delta] = true;
  }

  void pick_pairs() {  // greedy, nearest distances first
    for (unsigned delta = 1; delta <= RF_DELTA_MAX; delta *= 2)
      for (unsigned a = 0; a < RF_DEG; a++) take_pair(a, delta);
  }

  // Each distance's chained ring right before it; the largest distance last.
  void make_groups() {
    unsigned slots = 0;
    s->groups = 0;
    const auto add = [&](unsigned delta, bool chained) {
      s->group[s->groups] = {static_cast<uint16_t>(delta), static_cast<uint16_t>(slots), chained};
      slots += 2 * delta;
      return static_cast<int>(s->groups++);
    };
    for (unsigned delta = 1; delta <= RF_DELTA_MAX; delta *= 2) {
      group_of[delta] = kAbsent;
      if (!distance_used[delta]) continue;
      if (chain_x[delta])
        chain_group[chain_p[delta]] = add(static_cast<unsigned>(chain_x[delta]), true);
      group_of[delta] = add(delta, false);
    }
  }

  uint16_t sum_m(std::initializer_list<unsigned> degrees) {
    const unsigned k = s->sums++;
    unsigned i = 0;
    for (unsigned d : degrees) s->sum_m[k][i++] = index[d];
    s->sum_m_count[k] = static_cast<uint8_t>(i);
    return static_cast<uint16_t>(s->n + k);
  }

  void add_term(unsigned a, unsigned off, unsigned clear, std::initializer_list<unsigned> cs,
                uint16_t m, unsigned seg) {
    term& x = terms[nterms++];
    x = {static_cast<int16_t>(a),
         static_cast<int16_t>(off),
         static_cast<int16_t>(clear),
         {},
         static_cast<uint8_t>(cs.size()),
         static_cast<uint8_t>(seg),
         m};
    unsigned i = 0;
    for (unsigned c : cs) x.cs[i++] = static_cast<int16_t>(c);
  }

  void make_terms() {
    for (unsigned q = 0; q < nquads; q++) {
      const auto [a, d, e, p] = quads[q];
      const unsigned k4 = static_cast<unsigned>(chain_group[p]);
      const unsigned gd = static_cast<unsigned>(group_of[d]),
                     ge = static_cast<unsigned>(group_of[e]);
      const unsigned clear = d | e;
      // P = (a, a + e), Q = (a + d, a + d + e), R = P + Q on c[k] + c[k + d].
      add_term(a, d + e, clear, {0}, index[a], k4);
      add_term(a, d + 2 * e, clear, {e}, index[a + e], k4);
      add_term(a, d + e, clear, {0, e}, sum_m({a, a + e}), gd);
      add_term(a, 2 * d + e, clear, {d}, index[a + d], k4);
      add_term(a, 2 * d + 2 * e, clear, {d + e}, index[a + d + e], k4);
      add_term(a, 2 * d + e, clear, {d, d + e}, sum_m({a + d, a + d + e}), gd);
      add_term(a, d + e, clear, {0, d}, sum_m({a, a + d}), ge);
      add_term(a, d + 2 * e, clear, {e, d + e}, sum_m({a + e, a + d + e}), ge);
      add_term(a, d + e, clear, {0, d, e, d + e}, sum_m({a, a + d, a + e, a + d + e}), kOutput);
    }
    for (unsigned p = 0; p < npairs; p++) {
      const auto [a, delta] = pairs[p];
      const unsigned g = static_cast<unsigned>(group_of[delta]);
      add_term(a, delta, delta, {0}, index[a], g);
      add_term(a, 2 * delta, delta, {delta}, index[a + delta], g);
      add_term(a, delta, delta, {0, delta}, sum_m({a, a + delta}), kOutput);
    }
    // Singles last, ascending: a degree 512 term takes the coefficient
    // finished just before, so it should come last.
    for (unsigned d = 0; d < RF_DEG; d++)
      if (free(d)) add_term(d, 0, 0, {0}, index[d], kOutput);
  }

  void sort_terms() {  // by group, keeping their order within each
    unsigned n = 0;
    for (unsigned g = 0; g <= kOutput; g++) {
      first[g] = n;
      for (unsigned k = 0; k < nterms; k++)
        if (terms[k].seg == g) by_group[n++] = static_cast<uint16_t>(k);
    }
    first[kOutput + 1] = n;
  }

  // The terms of group |seg| formed at output t, into the op lists.
  void emit(int t, unsigned seg, unsigned& nop, unsigned& nsum, unsigned& nsum4) const {
    for (unsigned k = first[seg]; k < first[seg + 1]; k++) {
      const term& x = terms[by_group[k]];
      const int j = t - x.a - x.off;
      if ((j & x.clear) != 0) continue;
      uint16_t c[4];
      unsigned n = 0;
      for (unsigned i = 0; i < x.nc; i++) {
        const int ci = j + x.cs[i];
        if (ci >= 0 && ci < static_cast<int>(RF_C)) c[n++] = static_cast<uint16_t>(ci);
      }
      if (n == 4) s->sum4[nsum4++] = {{c[0], c[1], c[2], c[3]}, x.m, 0};
      if (n == 2 || n == 3) s->sum[nsum++] = {c[0], c[1], x.m, 0};
      if (n == 1 || n == 3) s->op[nop++] = {c[n - 1], x.m};
    }
  }
};

// A term of a low-phase group relative to its block: c offsets, m offsets
// (degrees above a), output offsets.
struct low_rel {
  std::array<int, 4> cs{}, ms{}, os{};
  int nc = 0, nm = 0, no = 0;
};

// The terms of a group at distances dist[0..n): each level splits every term
// into its low, high and summed products (Karatsuba), starting from one plain
// product; at most nine.
unsigned low_split(const unsigned* dist, unsigned n, low_rel out[9]) {
  unsigned count = 1;
  out[0] = {};
  out[0].nc = out[0].nm = out[0].no = 1;
  for (unsigned l = 0; l < n; l++) {
    const int x = static_cast<int>(dist[l]);
    low_rel next[9];
    unsigned k = 0;
    for (unsigned i = 0; i < count; i++) {
      const low_rel& r = out[i];
      low_rel lo = r, hi = r, mid = r;
      hi.no = 0;
      for (int o = 0; o < r.no; o++) {
        lo.os[r.no + o] = r.os[o] + x;
        hi.os[hi.no++] = r.os[o] + x;
        hi.os[hi.no++] = r.os[o] + 2 * x;
        mid.os[o] = r.os[o] + x;
      }
      lo.no = 2 * r.no;
      for (int c = 0; c < r.nc; c++) hi.cs[c] += x, mid.cs[r.nc + c] = r.cs[c] + x;
      for (int m = 0; m < r.nm; m++) hi.ms[m] += x, mid.ms[r.nm + m] = r.ms[m] + x;
      mid.nc = 2 * r.nc;
      mid.nm = 2 * r.nm;
      next[k++] = lo;
      next[k++] = hi;
      next[k++] = mid;
    }
    count = k;
    for (unsigned i = 0; i < count; i++) out[i] = next[i];
  }
  return count;
}

// The low phase: quadruples (by the larger distance, then the smaller),
// then pairs by distance, then single degrees.
void build_low_phase(rf_schedule* s) {
  int index[RF_DEG];
  bool taken[RF_DEG] = {};
  for (int& i : index) i = kAbsent;
  for (unsigned j = 0; j < s->n; j++) index[s->deg[j]] = static_cast<int>(j);
  const auto free = [&](unsigned d) { return d < RF_DEG && index[d] != kAbsent && !taken[d]; };
  s->low_groups = s->low_terms = s->low_sums = s->low_quadruples = s->low_pairs = 0;
  const auto add_group = [&](unsigned a, std::initializer_list<unsigned> dist) {
    unsigned bits = 0, d[2], n = 0;
    for (unsigned x : dist) bits |= x, d[n++] = x;
    low_rel rel[9];
    const unsigned count = low_split(d, n, rel);
    s->low_group[s->low_groups++] = {static_cast<uint16_t>(a), static_cast<uint16_t>(bits),
                                     static_cast<uint16_t>(s->low_terms),
                                     static_cast<uint16_t>(count)};
    for (unsigned k = 0; k < count; k++) {
      rf_low_term& x = s->low_term[s->low_terms++];
      x = {};
      for (int i = 0; i < rel[k].nc; i++) x.cs[i] = static_cast<int16_t>(rel[k].cs[i]);
      for (int i = 0; i < rel[k].no; i++) x.os[i] = static_cast<int16_t>(rel[k].os[i]);
      x.nc = static_cast<uint8_t>(rel[k].nc);
      x.no = static_cast<uint8_t>(rel[k].no);
      if (rel[k].nm == 1) {
        x.m = static_cast<uint16_t>(index[a + static_cast<unsigned>(rel[k].ms[0])]);
        continue;
      }
      const unsigned j = s->low_sums++;
      for (int i = 0; i < rel[k].nm; i++)
        s->low_sum[j][i] = static_cast<uint16_t>(index[a + static_cast<unsigned>(rel[k].ms[i])]);
      s->low_sum_count[j] = static_cast<uint8_t>(rel[k].nm);
      x.m = static_cast<uint16_t>(RF_M + j);
    }
    for (unsigned x : dist) taken[a + x] = true;
    taken[a] = true;
    if (n == 2) taken[a + d[0] + d[1]] = true;
  };
  for (unsigned e = 2; e <= RF_LOW_DELTA_MAX; e *= 2)
    for (unsigned d = 1; d < e; d *= 2)
      for (unsigned a = 0; a < RF_DEG; a++)
        if (free(a) && free(a + d) && free(a + e) && free(a + d + e))
          add_group(a, {d, e}), s->low_quadruples++;
  for (unsigned d = 1; d <= RF_LOW_DELTA_MAX; d *= 2)
    for (unsigned a = 0; a < RF_DEG; a++)
      if (free(a) && free(a + d)) add_group(a, {d}), s->low_pairs++;
  for (unsigned a = 0; a < RF_DEG; a++)
    if (free(a)) add_group(a, {});
}

}  // namespace

void rf_build_schedule(rf_schedule* s, const uint32_t* degrees, unsigned count,
                       rf_grouping grouping) {
  builder b(s);
  for (unsigned j = 0; j < count; j++) b.present[degrees[j]] = true;
  s->n = 0;
  for (unsigned d = 0; d < RF_DEG; d++)
    if (b.present[d])
      b.index[d] = static_cast<uint16_t>(s->n), s->deg[s->n++] = static_cast<uint16_t>(d);
  if (grouping == RF_QUADRUPLES) b.pick_quadruples();
  b.pick_pairs();
  b.make_groups();
  s->sums = 0;
  b.make_terms();
  b.sort_terms();
  build_low_phase(s);
  s->pairs = b.npairs;
  s->quadruples = b.nquads;

  unsigned nop = 0, nsum = 0, nsum4 = 0;
  for (int t = RF_TOP; t >= 0; t--) {
    for (unsigned g = 0; g <= s->groups; g++) {
      const unsigned seg = g < s->groups ? g : kOutput;
      b.emit(t, seg, nop, nsum, nsum4);
      s->end[t][seg] = {nop, nsum, nsum4};
    }
  }
}

unsigned rf_schedule_products(const rf_schedule& s) {
  const rf_ends& e = s.end[0][RF_GROUP_MAX];
  return e.op + e.sum + e.sum4;
}

unsigned rf_schedule_products_two_phase(const rf_schedule& s) {
  const rf_ends& e = s.end[RF_DEG][RF_GROUP_MAX];
  unsigned n = e.op + e.sum + e.sum4;
  for (unsigned g = 0; g < s.low_groups; g++) {
    const rf_low_group& G = s.low_group[g];
    for (unsigned j = 0; j < RF_C; j++) {
      if (j & G.bits) continue;
      for (unsigned k = G.first; k < G.first + G.n; k++)
        n += rf_low_serves(s.low_term[k], G.a, j) ? 1 : 0;
    }
  }
  return n;
}

}  // namespace zor
