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

}  // namespace zor
