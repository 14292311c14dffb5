// Fuzzes the unique-root finder on fuzzed coefficients, in the central
// polynomial's 48-term shape and in fuzzed shapes, against what must hold
// whatever the coefficients:
//   - a result of 1 comes with a non-zero root at which P evaluates to 0;
//   - a result of 0 with a non-zero root: that root is not a root of P;
//   - a planted non-zero root r (P(r) = 0 by construction) is the answer
//     whenever 1 is returned (r divides every polynomial the gcd forms);
//   - scaling all coefficients, reordering the lower terms or splitting one
//     into two of the same degree changes neither result nor root;
//   - a zero leading coefficient or a malformed shape gives 0 with root 0;
//   - the inputs are left unchanged;
//   - every kernel width the CPU has gives the same result and root.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../tests/field_fixtures.h"
#include "cpu.h"
#include "gf2ext448.h"
#include "rootfind.h"

using namespace zor;

namespace {

constexpr unsigned kDeg = 513;
constexpr unsigned kMaxTerms = 64;  // fuzzed shapes; the cost grows with the terms

struct Elem {
  gf2ext448 b;
};

struct Poly {
  std::vector<Elem> c;
  std::vector<uint32_t> deg;
};

void check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "root finder invariant broken: %s\n", what);
    abort();
  }
}

bool is_zero(const uint8_t* e) {
  return std::all_of(e, e + sizeof(gf2ext448), [](uint8_t b) { return b == 0; });
}

// Reads the fuzzer's bytes, then a fixed xorshift stream once they run out,
// so that short inputs still give full-size coefficients.
struct Source {
  const uint8_t* p;
  size_t n;
  uint64_t s = 0x9e3779b97f4a7c15ull;
  uint8_t byte() {
    if (n > 0) {
      n--;
      s = s * 31 + *p;
      return *p++;
    }
    s ^= s << 13, s ^= s >> 7, s ^= s << 17;
    return static_cast<uint8_t>(s >> 24);
  }
  void elem(uint8_t* e) {
    for (size_t i = 0; i < sizeof(gf2ext448); i++) e[i] = byte();
  }
};

// dense writes P with coefficients summed per degree (514 of them).
std::vector<Elem> dense(const Poly& p) {
  std::vector<Elem> d(kDeg + 1);
  for (size_t j = 0; j < p.c.size(); j++)
    if (p.deg[j] <= kDeg) gf2ext448_add(d[p.deg[j]].b, d[p.deg[j]].b, p.c[j].b);
  return d;
}

// value evaluates P at x with poly_eval, and checks it against Horner's rule.
Elem value(const Poly& p, const uint8_t* x) {
  const std::vector<Elem> d = dense(p);
  Elem v, h{};
  poly_eval(v.b, &d[0].b, kDeg, x);
  for (unsigned k = kDeg + 1; k-- > 0;) {
    gf2ext448_mul(h.b, h.b, x);
    gf2ext448_add(h.b, h.b, d[k].b);
  }
  check(memcmp(v.b, h.b, sizeof h.b) == 0, "poly_eval differs from Horner's rule");
  return v;
}

struct Outcome {
  int ok;
  Elem root;
};

Outcome find(const Poly& p) {
  const Poly before = p;
  Outcome o;
  memset(o.root.b, 0xcc, sizeof o.root.b);
  o.ok = find_unique_root_sparse_poly(o.root.b, &p.c[0].b, p.deg.data(),
                                      static_cast<unsigned>(p.c.size()));
  check(o.ok == 0 || o.ok == 1, "result is 0 or 1");
  check(memcmp(&before.c[0], &p.c[0], p.c.size() * sizeof(Elem)) == 0 && before.deg == p.deg,
        "inputs modified");
  return o;
}

// A transformed copy that must give the same answer.
Poly transformed(const Poly& p, unsigned kind, Source& src) {
  Poly q = p;
  const size_t lower = q.c.size() - 1;
  if (kind == 1) {  // scale by a non-zero constant
    Elem k;
    src.elem(k.b);
    k.b[0] |= 1;
    for (auto& e : q.c) gf2ext448_mul(e.b, e.b, k.b);
  } else if (kind == 2 && lower > 1) {  // reverse the lower terms
    std::reverse(q.c.begin(), q.c.begin() + lower);
    std::reverse(q.deg.begin(), q.deg.begin() + lower);
  } else if (kind == 3 && lower > 0) {  // split term 0 into two of its degree
    Elem part;
    src.elem(part.b);
    gf2ext448_add(q.c[0].b, q.c[0].b, part.b);
    q.c.insert(q.c.begin(), part);
    q.deg.insert(q.deg.begin(), q.deg[0]);
  }
  return q;
}

}  // namespace

// Input: a mode byte, for fuzzed shapes a term count and two bytes per
// degree, then coefficient bytes and the planted root.
//   mode bits 0-1: 0 central shape, 1 fuzzed shape, 2 malformed shape,
//                  3 central shape with a zero leading coefficient
//   mode bit 2:    plant a root   bits 3-4: transformation (0 none)
//   mode bit 5:    also on the 256-bit and the baseline kernels
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Source src{data + 1, size - 1};
  const unsigned mode = data[0];
  const unsigned shape = mode & 3;
  const bool plant = mode & 4;
  Poly p;
  if (shape == 1 || shape == 2) {
    const unsigned count = 1 + src.byte() % kMaxTerms;
    for (unsigned j = 0; j + 1 < count; j++)
      p.deg.push_back((src.byte() | src.byte() << 8) % (shape == 2 ? 1024 : kDeg));
    p.deg.push_back(shape == 2 ? (src.byte() % 2 ? kDeg : src.byte() | 512) : kDeg);
    if (plant && count > 1) p.deg[0] = 0;
  } else {
    p.deg.assign(kCentralDegrees, kCentralDegrees + ZOR_CPOLY_TERMS);
  }
  p.c.resize(p.deg.size());
  for (auto& e : p.c) src.elem(e.b);
  if (shape == 3) memset(p.c.back().b, 0, sizeof(gf2ext448));

  const bool malformed = p.deg.back() != kDeg || std::any_of(p.deg.begin(), p.deg.end() - 1,
                                                             [](uint32_t d) { return d >= kDeg; });
  Elem r{};
  if (plant && !malformed && p.deg.size() > 1 && p.deg[0] == 0) {
    src.elem(r.b);
    const Elem v = value(p, r.b);  // move the constant so that P(r) = 0
    gf2ext448_add(p.c[0].b, p.c[0].b, v.b);
    check(is_zero(value(p, r.b).b), "planted root");
  }

  const Outcome o = find(p);
  if (mode & 32) {
    for (const unsigned hide : {unsigned{CPU_AVX512}, ~0u}) {
      cpu_set_mask(hide);
      const Outcome k = find(p);
      check(k.ok == o.ok && memcmp(k.root.b, o.root.b, sizeof k.root.b) == 0,
            "kernels of different widths disagree");
    }
    cpu_set_mask(0);
  }
  if (malformed || shape == 3) {
    check(o.ok == 0 && is_zero(o.root.b), "malformed or zero-led input gives 0, root 0");
    return 0;
  }
  const bool root_is_root = is_zero(value(p, o.root.b).b);
  if (o.ok) {
    check(!is_zero(o.root.b), "success with root 0");
    check(root_is_root, "success with a value that is not a root");
    if (!is_zero(r.b)) check(memcmp(o.root.b, r.b, sizeof r.b) == 0, "planted root missed");
  } else if (!is_zero(o.root.b)) {
    check(!root_is_root, "failure although the value left is a root");
  }

  if (const unsigned kind = (mode >> 3) & 3; kind != 0) {
    const Outcome t = find(transformed(p, kind, src));
    check(t.ok == o.ok, "transformation changed the result");
    check(memcmp(t.root.b, o.root.b, sizeof t.root.b) == 0, "transformation changed the root");
  }
  return 0;
}
