// The root finder's kernels written once over a lane type: the squaring with
// its paired reduction schedule and the gcd sweep. A lane traits class L
// adds to the field's lane operations (gf2ext448.h):
//   W                   128-bit lanes per vector (1, 2 or 4)
//   zero, load, store   vector of W lanes; load/store at 64-byte aligned rows
//   reg(v)              keeps v in a register (no folded memory operand)
//   lanes(out, v)       the W lanes of v, lane 0 first
//   from_lanes(in)      the vector of W lanes, lane 0 first
//   bcast(x)            x in every lane
// Each kernel source defines its L and instantiates these; the results are
// bit-identical at every width, on the same fixed schedules.
#pragma once
#include "rootfind/internal.h"

namespace zor {

namespace {

// The lane traits of a one-lane kernel whose field lane keeps its 128-bit
// value as two words (the portable and the aarch64 PMULL lanes).
template <class F>
struct rf_word_lane : F {
  using v = typename F::v;
  static constexpr int W = 1;
  static v zero() { return v128_make(0, 0); }
  static v load(const uint64_t* p) { return v128_make(p[0], p[1]); }
  static void store(uint64_t* p, v a) {
    p[0] = v128_word(a, 0);
    p[1] = v128_word(a, 1);
  }
  static v reg(v a) { return a; }
  static void lanes(v128 out[1], v a) { out[0] = a; }
  static v from_lanes(const v128 in[1]) { return in[0]; }
  static v bcast(v128 a) { return a; }
};

// The operand layout of a lane's kernel: its own where it names one, else
// 22 products (rf_kernel_operands must agree).
template <class L>
auto rf_layout_pick() {
  if constexpr (requires { typename L::layout; })
    return typename L::layout{};
  else if constexpr (L::W == 4)
    return rf_layout24{};
  else
    return rf_layout22{};
}
template <class L>
using rf_layout_t = decltype(rf_layout_pick<L>());

// The partial products of a sum, half H of them. Row r of an expanded
// element is 2W words; a multiply of row r by the same row of m forms words
// r*2W + 2l (selector 0x00) and r*2W + 2l + 1 (0x11) in lane l, and is left
// out where none of its words carries a product. The 128-bit kernel needs
// 24 accumulators, more than the registers: it makes two sweeps (halves)
// over the terms, twelve words each.
template <class L, int H>
struct rf_lacc {
  using V = typename L::v;
  using layout = rf_layout_t<L>;
  static constexpr int W = L::W;
  static constexpr int kRows = 12 / W;
  static constexpr int kHalves = W == 1 ? 2 : 1;
  static constexpr int kRowsPerHalf = kRows / kHalves;
  static constexpr int kAcc = 2 * kRowsPerHalf;
  static constexpr int kSlotWords = 2 * W * kAcc;  // of one half in a ring slot

  V a[kAcc];

  // Whether accumulator i (row i / 2, selector i % 2) carries a product.
  static constexpr bool used(int i) {
    for (int l = 0; l < W; l++)
      if (layout::used(2 * W * (H * kRowsPerHalf + i / 2) + 2 * l + i % 2)) return true;
    return false;
  }
  static const uint64_t* row(const rf_expanded& e, int q) {
    return e.q + 2 * W * (H * kRowsPerHalf + q);
  }
  ZOR_RF_INLINE void zero() {
    for (auto& x : a) x = L::zero();
  }
  template <int Q>
  inline void mul(V x, V y) {
    y = L::reg(y);
    if constexpr (used(2 * Q)) a[2 * Q] = L::x(a[2 * Q], L::template clmul<0x00>(x, y));
    if constexpr (used(2 * Q + 1)) a[2 * Q + 1] = L::x(a[2 * Q + 1], L::template clmul<0x11>(x, y));
  }
  using rows = std::make_integer_sequence<int, kRowsPerHalf>;
  using accs = std::make_integer_sequence<int, kAcc>;
  template <int... Q>
  inline void add(std::integer_sequence<int, Q...>, const rf_expanded& c, const rf_expanded& m) {
    (mul<Q>(L::load(row(c, Q)), L::load(row(m, Q))), ...);
  }
  template <int... Q>
  inline void add_sum(std::integer_sequence<int, Q...>, const rf_expanded& c0,
                      const rf_expanded& c1, const rf_expanded& m) {
    (mul<Q>(L::x(L::load(row(c0, Q)), L::load(row(c1, Q))), L::load(row(m, Q))), ...);
  }
  template <int Q>
  inline void mul4(const rf_expanded* c, const uint16_t i[4], const rf_expanded& m) {
    const V x01 = L::x(L::load(row(c[i[0]], Q)), L::load(row(c[i[1]], Q)));
    const V x23 = L::x(L::load(row(c[i[2]], Q)), L::load(row(c[i[3]], Q)));
    mul<Q>(L::x(x01, x23), L::load(row(m, Q)));
  }
  template <int... Q>
  inline void add_sum4(std::integer_sequence<int, Q...>, const rf_expanded* c, const uint16_t i[4],
                       const rf_expanded& m) {
    (mul4<Q>(c, i, m), ...);
  }
  // The products of one group at one output: ops [k.op, e.op) and so on;
  // four-term sums only at the output's own (kSum4).
  template <bool kSum4>
  ZOR_RF_INLINE void add_ops(const rf_work* w, const rf_schedule& s, rf_ends& k, const rf_ends& e) {
    for (; k.sum < e.sum; k.sum++) {
      const rf_sum_op& o = s.sum[k.sum];
      add_sum(rows{}, w->c[o.c0], w->c[o.c1], w->m[o.m]);
    }
    if (kSum4)
      for (; k.sum4 < e.sum4; k.sum4++)
        add_sum4(rows{}, w->c, s.sum4[k.sum4].c, w->m[s.sum4[k.sum4].m]);
    add_plain(w, s, k, e);
  }
  // The plain products alone: all a group of a pair schedule has.
  ZOR_RF_INLINE void add_plain(const rf_work* w, const rf_schedule& s, rf_ends& k,
                               const rf_ends& e) {
    for (; k.op < e.op; k.op++) add(rows{}, w->c[s.op[k.op].c], w->m[s.op[k.op].m]);
  }
  template <int I>
  ZOR_RF_INLINE void store1(uint64_t* slot) const {
    if constexpr (used(I)) L::store(slot + kSlotWords * H + 2 * W * I, a[I]);
  }
  template <int I>
  ZOR_RF_INLINE void load_add1(const uint64_t* slot) {
    if constexpr (used(I)) a[I] = L::x(a[I], L::load(slot + kSlotWords * H + 2 * W * I));
  }
  template <int I>
  ZOR_RF_INLINE void unpack1(v128* p) const {
    v128 l[W];
    L::lanes(l, a[I]);
    for (int j = 0; j < W; j++) {
      const int word = 2 * W * (H * kRowsPerHalf + I / 2) + 2 * j + I % 2;
      if (layout::used(word)) p[layout::product(word)] = l[j];
    }
  }
  template <int... I>
  ZOR_RF_INLINE void store(std::integer_sequence<int, I...>, uint64_t* slot) const {
    (store1<I>(slot), ...);
  }
  template <int... I>
  ZOR_RF_INLINE void load_add(std::integer_sequence<int, I...>, const uint64_t* slot) {
    (load_add1<I>(slot), ...);
  }
  template <int... I>
  ZOR_RF_INLINE void unpack(std::integer_sequence<int, I...>, v128* p) const {
    (unpack1<I>(p), ...);
  }
  ZOR_RF_INLINE void store(uint64_t* slot) const { store(accs{}, slot); }
  ZOR_RF_INLINE void load_add(const uint64_t* slot) { load_add(accs{}, slot); }
  // Puts the products in the order the layout's recombination takes them.
  ZOR_RF_INLINE void unpack(v128* p) const { unpack(accs{}, p); }
};

// The layout's expansion, or the lane's own form of it where it has one.
template <class L>
void rf_lane_expand(rf_expanded* c, const gf448_v& e) {
  if constexpr (requires { L::expand(c, e); })
    L::expand(c, e);
  else
    rf_layout_t<L>::expand(c, e);
}

// The products of output t, half H of them, into p (see rf_square_grouped).
template <class L, bool kQuads, int H>
ZOR_RF_INLINE void rf_square_half(v128* p, rf_work* w, const rf_schedule& s, int t,
                                  const rf_ends& first) {
  const auto slot = [&](const rf_group& g, int at) {
    return w->ring[g.ring + (at & (2 * g.delta - 1))];
  };
  rf_lacc<L, H> acc;
  rf_ends k = first;
  acc.zero();
  for (unsigned g = 0; g < s.groups; g++) {
    const rf_group& G = s.group[g];
    if constexpr (kQuads) {
      if (g && !s.group[g - 1].chained) acc.zero();
      acc.template add_ops<false>(w, s, k, s.end[t][g]);
    } else {
      if (g) acc.zero();
      acc.add_plain(w, s, k, s.end[t][g]);
    }
    acc.store(slot(G, t));
    if (kQuads && G.chained && t + G.delta <= static_cast<int>(RF_TOP))
      acc.load_add(slot(G, t + G.delta));
  }
  // acc keeps the last group's sum: output t takes it too.
  acc.template add_ops<kQuads>(w, s, k, s.end[t][RF_GROUP_MAX]);
  for (unsigned g = 0; g < s.groups; g++) {
    const rf_group& G = s.group[g];
    if (kQuads && G.chained) continue;
    if (g + 1 < s.groups) acc.load_add(slot(G, t));
    if (t + G.delta <= static_cast<int>(RF_TOP)) acc.load_add(slot(G, t + G.delta));
  }
  acc.unpack(p);
}

// V = U^2 mod P on the schedule |s| (see rf_schedule). kQuads is false for
// a schedule of pairs alone: no chained rings and no sums but the output's
// own, so less loop state stays live across the term loops.
// With a |pipe|, output t first waits for U[t / 2] (even t) and each stored
// V[t] is published. Outputs below kLow are left to the caller.
template <class L, bool kQuads, int kLow = 0>
void rf_square_grouped(uint8_t* v, const uint8_t* u, rf_work* w, const rf_schedule& s,
                       const rf_pipe* pipe) {
  rf_ends first{0, 0, 0};
  // The writer's count as last read: rereading the shared line at every
  // output would pull it from the writer's core each time.
  int seen = 0;
  for (int t = RF_TOP; t >= kLow; t--) {
    if (pipe && pipe->in && (t & 1) == 0) {
      const int need = pipe->in_base + static_cast<int>(RF_COEFFS) - t / 2;
      if (seen < need) seen = rf_wait_progress(*pipe->in, need);
    }
    v128 p[24];
    rf_square_half<L, kQuads, 0>(p, w, s, t, first);
    if constexpr (rf_lacc<L, 0>::kHalves == 2) rf_square_half<L, kQuads, 1>(p, w, s, t, first);
    first = s.end[t][RF_GROUP_MAX];
    gf448_wide x = rf_layout_t<L>::recombine(p);
    if ((t & 1) == 0) rf_add_square(&x, gf448_load(u + RF_EB * (t / 2)));
    const gf448_v e = gf448_reduce(x);
    if (t >= static_cast<int>(RF_DEG)) {
      rf_lane_expand<L>(&w->c[t - RF_DEG], e);
    } else {
      gf448_store(v + RF_EB * t, e);
      // Published every eighth coefficient: each store takes the line back
      // from a spinning reader's core, and the reader trails anyway.
      if (pipe && (t & 7) == 0)
        rf_publish_progress(*pipe->out, pipe->out_base + static_cast<int>(RF_COEFFS) - t, true);
    }
  }
}

// A low-phase product (sum of the N coefficients c) * m, half H of its
// partial products, added into the accumulator of each output it serves.
template <class L, int H, int N, int... Q>
ZOR_RF_INLINE void rf_low_product(rf_work* w, const rf_expanded* const c[N], const rf_expanded& m,
                                  const int* out, int nout, std::integer_sequence<int, Q...>) {
  using A = rf_lacc<L, H>;
  const auto sum = [&](int q) {
    auto x = L::load(A::row(*c[0], q));
    for (int i = 1; i < N; i++) x = L::x(x, L::load(A::row(*c[i], q)));
    return x;
  };
  A acc;
  acc.zero();
  (acc.template mul<Q>(sum(Q), L::load(A::row(m, Q))), ...);
  for (int k = 0; k < nout; k++) {
    A o = acc;
    o.load_add(w->low_acc[out[k]]);
    o.store(w->low_acc[out[k]]);
  }
}

// Both halves of a low-phase product (one on the lanes of one sweep).
template <class L, int N>
ZOR_RF_INLINE void rf_low_products(rf_work* w, const rf_expanded* const c[N], const rf_expanded& m,
                                   const int* out, int nout) {
  rf_low_product<L, 0, N>(w, c, m, out, nout, typename rf_lacc<L, 0>::rows{});
  if constexpr (rf_lacc<L, 0>::kHalves == 2)
    rf_low_product<L, 1, N>(w, c, m, out, nout, typename rf_lacc<L, 1>::rows{});
}

// Every low-phase product (see rf_low_term), its coefficients and outputs
// found once for both halves.
template <class L>
void rf_low_phase(rf_work* w, const rf_schedule& s) {
  for (unsigned g = 0; g < s.low_groups; g++) {
    const rf_low_group& G = s.low_group[g];
    for (unsigned j = 0; j < RF_C; j++) {
      if (j & G.bits) continue;
      for (unsigned k = G.first; k < G.first + G.n; k++) {
        const rf_low_term& x = s.low_term[k];
        const rf_expanded* c[4];
        int out[4], nc = 0, nout = 0;
        for (int i = 0; i < x.nc; i++)
          if (j + x.cs[i] < RF_C) c[nc++] = &w->c[j + x.cs[i]];
        for (int i = 0; i < x.no; i++)
          if (G.a + j + x.os[i] < RF_DEG) out[nout++] = static_cast<int>(G.a + j + x.os[i]);
        if (!nc || !nout) continue;
        const rf_expanded& m = x.m < RF_M ? w->m[x.m] : w->low_m[x.m - RF_M];
        if (nc == 1)
          rf_low_products<L, 1>(w, c, m, out, nout);
        else if (nc == 2)
          rf_low_products<L, 2>(w, c, m, out, nout);
        else {
          if (nc == 3) c[3] = &w->zero;
          rf_low_products<L, 4>(w, c, m, out, nout);
        }
      }
    }
  }
}

// V = U^2 mod P on two phases: the high outputs (RF_TOP down to 513) on the
// one-phase schedule, then the low ones on the low phase of |s|. Without a
// handoff: the low phase finishes no output before all its products are in.
template <class L, bool kQuads>
void rf_square_two_phase_grouped(uint8_t* v, const uint8_t* u, rf_work* w, const rf_schedule& s) {
  constexpr int kHalves = rf_lacc<L, 0>::kHalves;
  rf_square_grouped<L, kQuads, RF_DEG>(v, u, w, s, nullptr);
  std::memset(w->low_acc, 0, sizeof w->low_acc);
  std::memset(&w->zero, 0, sizeof w->zero);
  rf_low_phase<L>(w, s);
  for (int t = RF_DEG - 1; t >= 0; t--) {
    v128 p[24];
    rf_lacc<L, 0> a0;
    a0.zero();
    a0.load_add(w->low_acc[t]);
    a0.unpack(p);
    if constexpr (kHalves == 2) {
      rf_lacc<L, 1> a1;
      a1.zero();
      a1.load_add(w->low_acc[t]);
      a1.unpack(p);
    }
    gf448_wide x = rf_layout_t<L>::recombine(p);
    if ((t & 1) == 0) rf_add_square(&x, gf448_load(u + RF_EB * (t / 2)));
    gf448_store(v + RF_EB * t, gf448_reduce(x));
  }
}

template <class L>
void rf_square_two_phase(uint8_t* v, const uint8_t* u, rf_work* w, const rf_schedule& s) {
  if (s.quadruples)
    rf_square_two_phase_grouped<L, true>(v, u, w, s);
  else
    rf_square_two_phase_grouped<L, false>(v, u, w, s);
}

template <class L>
void rf_square_lanes(uint8_t* v, const uint8_t* u, rf_work* w, const rf_schedule& s,
                     const rf_pipe* pipe = nullptr) {
  if (s.quadruples)
    rf_square_grouped<L, true>(v, u, w, s, pipe);
  else
    rf_square_grouped<L, false>(v, u, w, s, pipe);
}

// W elements side by side, element j in lane j.
template <class L>
gf448_lv<typename L::tag> rf_pack(const gf448_v e[L::W]) {
  gf448_lv<typename L::tag> y;
  for (int i = 0; i < 4; i++) {
    v128 l[L::W];
    for (int j = 0; j < L::W; j++) l[j] = e[j].v[i];
    y.v[i] = L::from_lanes(l);
  }
  return y;
}

template <class L>
void rf_unpack(gf448_v e[L::W], const gf448_lv<typename L::tag>& y) {
  for (int i = 0; i < 4; i++) {
    v128 l[L::W];
    L::lanes(l, y.v[i]);
    for (int j = 0; j < L::W; j++) e[j].v[i] = l[j];
  }
}

template <class L>
gf448_lfixed<typename L::tag> rf_bcast(const gf448_fixed& f) {
  gf448_lfixed<typename L::tag> y;
  for (int i = 0; i < 6; i++) y.k2[i] = L::bcast(f.k2[i]);
  for (int i = 0; i < 6; i++) y.k2f[i] = L::bcast(f.k2f[i]);
  for (int i = 0; i < 3; i++) y.k3[i] = L::bcast(f.k3[i]);
  return y;
}

// The gcd sweep, W coefficients at a time: lane j holds coefficient k + j
// and the fixed multipliers sit in every lane. B[k + j] takes A_new[k + j - 1],
// lane j - 1 of the new A (the previous block's last for j = 0).
template <class L>
gf448_v rf_gcd_sweep_lanes(gf2ext448* a, gf2ext448* b, unsigned r, const gf448_fixed f[3]) {
  constexpr int W = L::W;
  const auto beta = rf_bcast<L>(f[0]), gamma = rf_bcast<L>(f[1]), alpha = rf_bcast<L>(f[2]);
  gf448_v prev = {};
  unsigned k = 0;
  for (; k + W <= r; k += W) {
    gf448_v ae[W], be[W], shifted[W];
    for (int j = 0; j < W; j++) ae[j] = gf448_load(a[k + j]), be[j] = gf448_load(b[k + j]);
    const auto bk = rf_pack<L>(be);
    auto wa = gf448_lmul_wide<L>(rf_pack<L>(ae), beta);
    gf448_lmul_acc<L>(&wa, bk, gamma);
    rf_unpack<L>(ae, gf448_lreduce<L>(wa));
    shifted[0] = prev;
    for (int j = 1; j < W; j++) shifted[j] = ae[j - 1];
    auto wb = gf448_lmul_wide<L>(bk, alpha);
    const auto sh = rf_pack<L>(shifted);
    for (int i = 0; i < 4; i++) wb.p[i] = L::x(wb.p[i], sh.v[i]);
    rf_unpack<L>(be, gf448_lreduce<L>(wb));
    for (int j = 0; j < W; j++) gf448_store(a[k + j], ae[j]), gf448_store(b[k + j], be[j]);
    prev = ae[W - 1];
  }
  for (; k < r; k++) prev = rf_gcd_step(a, b, k, f, prev);
  return prev;
}

}  // namespace

}  // namespace zor
