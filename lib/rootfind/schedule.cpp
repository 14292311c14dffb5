// The reduction schedule of the squarings, built from P's public degrees.
#include <array>

#include "rootfind/internal.h"

namespace zor {

void rf_build_schedule(rf_schedule* s, const uint32_t* degrees, unsigned count) {
  bool present[RF_DEG] = {};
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
        const bool odd = (u & s->delta[g]) != 0;
        s->op[nop++] = {static_cast<uint16_t>(i), index[odd ? q.a : q.b]};
      }
      s->end[t][g] = nop;
    }
    for (unsigned p = 0; p < s->pairs; p++) {
      const pair& q = pairs[p];
      const int u = t - static_cast<int>(q.a), i = t - static_cast<int>(q.b);
      if (u < 0 || (u & s->delta[q.group]) == 0 || !in_range(i)) continue;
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

}  // namespace zor
