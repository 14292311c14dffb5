// gen_iso_tables writes the two GF(2) matrices of the field isomorphism
// between the polynomial form GF(2)[x]/(x^448 + x^7 + x^5 + x^4 + x^3 + x^2 + 1)
// and the tower form GF(256)[u]/(u^56 + y*u^3 + u + w), with GF(256) built as
// GF(4) = GF(2)[y]/(y^2 + y + 1), GF(16) = GF(4)[z]/(z^2 + z + y),
// GF(256) = GF(16)[w]/(w^2 + w + y*z).
//
// It finds a root of f(t) = t^448 + t^7 + t^5 + t^4 + t^3 + t^2 + 1 in the tower
// field by trace splitting (Cantor-Zassenhaus for characteristic 2), takes the
// smallest of its 448 conjugates as little-endian integers, and writes the
// rows r^i and the inverse matrix as C++ initialisers.
//
// Usage: gen_iso_tables [output.inc]   (stdout without an argument)
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kBytes = 56;  // GF(256) coefficients of one tower element
constexpr int kBits = 448;
using Elem = std::array<uint8_t, kBytes>;
using Bits = std::array<uint64_t, 7>;  // 448-bit vector, bit i in word i/64

// The smallest root, bytes 0..55; the search must arrive at it.
constexpr uint8_t kExpectedRoot[kBytes] = {
    0xef, 0x97, 0xae, 0x21, 0xd6, 0xfd, 0xc5, 0x9e, 0x69, 0xa0, 0xd0, 0x97, 0x7b, 0x8b,
    0x6f, 0xcc, 0x08, 0xaa, 0xff, 0x23, 0xf0, 0x6c, 0x0f, 0x2b, 0xf0, 0xd5, 0x87, 0x40,
    0x99, 0x2b, 0x95, 0xd0, 0xfe, 0xc5, 0xae, 0xff, 0xb5, 0x21, 0x5b, 0x19, 0x15, 0x7b,
    0x9c, 0x5f, 0xf8, 0x83, 0xf0, 0xf4, 0xfc, 0x1f, 0xe7, 0xa9, 0x7d, 0xe8, 0x7b, 0x00};

// Low exponents of f besides t^448.
constexpr int kLowTerms[] = {0, 2, 3, 4, 5, 7};

[[noreturn]] void fail(const char* why) {
  std::fprintf(stderr, "gen_iso_tables: %s\n", why);
  std::exit(1);
}

// ---- the tower GF(4) < GF(16) < GF(256) -----------------------------------

// (a0 + a1*y)(b0 + b1*y) with y^2 = y + 1; two bits each.
unsigned gf4_mul(unsigned a, unsigned b) {
  const unsigned a0 = a & 1, a1 = a >> 1, b0 = b & 1, b1 = b >> 1;
  const unsigned hh = a1 & b1;
  return ((a0 & b0) ^ hh) | (((a0 & b1) ^ (a1 & b0) ^ hh) << 1);
}

// (a0 + a1*z)(b0 + b1*z) with z^2 = z + y; a GF(4) pair per nibble.
unsigned gf16_mul(unsigned a, unsigned b) {
  const unsigned a0 = a & 3, a1 = a >> 2, b0 = b & 3, b1 = b >> 2;
  const unsigned hh = gf4_mul(a1, b1);
  const unsigned lo = gf4_mul(a0, b0) ^ gf4_mul(hh, 2);  // y = 2
  const unsigned hi = gf4_mul(a0, b1) ^ gf4_mul(a1, b0) ^ hh;
  return lo | (hi << 2);
}

// (a0 + a1*w)(b0 + b1*w) with w^2 = w + y*z; a GF(16) pair per byte.
unsigned gf256_mul_slow(unsigned a, unsigned b) {
  const unsigned a0 = a & 15, a1 = a >> 4, b0 = b & 15, b1 = b >> 4;
  const unsigned hh = gf16_mul(a1, b1);
  const unsigned lo = gf16_mul(a0, b0) ^ gf16_mul(hh, 8);  // y*z = 8
  const unsigned hi = gf16_mul(a0, b1) ^ gf16_mul(a1, b0) ^ hh;
  return lo | (hi << 4);
}

uint8_t g_mul[256][256];
uint8_t g_sqr[256];

constexpr uint8_t kY = 0x02;  // y as a GF(256) byte
constexpr uint8_t kW = 0x10;  // w as a GF(256) byte

void build_gf256() {
  for (unsigned a = 0; a < 256; a++)
    for (unsigned b = 0; b < 256; b++) g_mul[a][b] = static_cast<uint8_t>(gf256_mul_slow(a, b));
  // The quadratic steps must give a field: every nonzero byte is invertible.
  for (unsigned a = 1; a < 256; a++) {
    int ones = 0;
    for (unsigned b = 1; b < 256; b++) ones += g_mul[a][b] == 1;
    if (ones != 1) fail("GF(256) tower is not a field");
    g_sqr[a] = g_mul[a][a];
  }
}

// ---- GF(256)[u] / (u^56 + y*u^3 + u + w) ----------------------------------

// Folds the coefficients of u^110 .. u^56 with u^56 = y*u^3 + u + w.
Elem reduce(uint8_t (&p)[2 * kBytes - 1]) {
  for (int k = 2 * kBytes - 2; k >= kBytes; k--) {
    const uint8_t c = p[k];
    p[k - kBytes + 3] ^= g_mul[kY][c];
    p[k - kBytes + 1] ^= c;
    p[k - kBytes] ^= g_mul[kW][c];
  }
  Elem r;
  std::memcpy(r.data(), p, kBytes);
  return r;
}

Elem mul(const Elem& a, const Elem& b) {
  uint8_t p[2 * kBytes - 1] = {};
  for (int i = 0; i < kBytes; i++) {
    if (!a[i]) continue;
    const uint8_t* row = g_mul[a[i]];
    for (int j = 0; j < kBytes; j++) p[i + j] ^= row[b[j]];
  }
  return reduce(p);
}

Elem sqr(const Elem& a) {
  uint8_t p[2 * kBytes - 1] = {};
  for (int i = 0; i < kBytes; i++) p[2 * i] = g_sqr[a[i]];
  return reduce(p);
}

Elem add(const Elem& a, const Elem& b) {
  Elem r;
  for (int i = 0; i < kBytes; i++) r[i] = a[i] ^ b[i];
  return r;
}

Elem one() {
  Elem r{};
  r[0] = 1;
  return r;
}

bool is_zero(const Elem& a) {
  return std::all_of(a.begin(), a.end(), [](uint8_t v) { return v == 0; });
}

// a^(2^n - 1) via Itoh-Tsujii: a^(2^(j+k)-1) = (a^(2^j-1))^(2^k) * a^(2^k-1).
Elem pow_2n_minus_1(const Elem& a, int n) {
  if (n == 1) return a;
  const Elem h = pow_2n_minus_1(a, n / 2);
  Elem t = h;
  for (int i = 0; i < n / 2; i++) t = sqr(t);
  t = mul(t, h);  // a^(2^(2*(n/2)) - 1)
  if (n & 1) t = mul(sqr(t), a);
  return t;
}

// a^-1 = a^(2^448 - 2) = (a^(2^447 - 1))^2.
Elem inv(const Elem& a) {
  return sqr(pow_2n_minus_1(a, kBits - 1));
}

// ---- polynomials over the tower field, lowest coefficient first -------------

using Poly = std::vector<Elem>;

void trim(Poly& p) {
  while (!p.empty() && is_zero(p.back())) p.pop_back();
}

int deg(const Poly& p) {
  return static_cast<int>(p.size()) - 1;
}

void make_monic(Poly& p) {
  const Elem li = inv(p.back());
  for (auto& c : p) c = mul(c, li);
}

// a mod b for a monic b.
Poly mod(Poly a, const Poly& b) {
  const int db = deg(b);
  for (int k = deg(a); k >= db; k--) {
    const Elem q = a[k];
    if (is_zero(q)) continue;
    for (int j = 0; j <= db; j++) a[k - db + j] = add(a[k - db + j], mul(q, b[j]));
  }
  a.resize(std::min<size_t>(a.size(), db));
  trim(a);
  return a;
}

// Exact quotient a / b for a monic b.
Poly divide(Poly a, const Poly& b) {
  const int db = deg(b);
  Poly q(deg(a) - db + 1);
  for (int k = deg(a); k >= db; k--) {
    q[k - db] = a[k];
    for (int j = 0; j <= db; j++) a[k - db + j] = add(a[k - db + j], mul(q[k - db], b[j]));
  }
  trim(a);
  if (!a.empty()) fail("inexact polynomial division");
  return q;
}

// Monic gcd.
Poly gcd(Poly a, Poly b) {
  trim(a);
  trim(b);
  while (!b.empty()) {
    make_monic(b);
    Poly r = mod(a, b);
    a = std::move(b);
    b = std::move(r);
  }
  make_monic(a);
  return a;
}

// ---- GF(2)[t] / f for the Frobenius powers t^(2^i) mod f -------------------

bool bit(const Bits& v, int i) {
  return (v[i / 64] >> (i % 64)) & 1;
}

// v^2 mod f for a 448-bit v.
Bits sqr_mod_f(const Bits& v) {
  std::array<uint64_t, 14> p{};
  for (int i = 0; i < kBits; i++)
    if (bit(v, i)) p[(2 * i) / 64] |= uint64_t{1} << ((2 * i) % 64);
  for (int k = 2 * kBits - 2; k >= kBits; k--) {
    if (!((p[k / 64] >> (k % 64)) & 1)) continue;
    p[k / 64] ^= uint64_t{1} << (k % 64);
    for (int e : kLowTerms) {
      const int j = k - kBits + e;
      p[j / 64] ^= uint64_t{1} << (j % 64);
    }
  }
  Bits r;
  std::copy(p.begin(), p.begin() + 7, r.begin());
  return r;
}

// Deterministic source for the splitting elements (splitmix64).
uint64_t g_rand = 0x5eed5eed5eed5eedULL;
uint8_t rand_byte() {
  uint64_t z = (g_rand += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return static_cast<uint8_t>(z ^ (z >> 31));
}

// One root of f in the tower field. The trace Tr(d*t) = sum (d*t)^(2^i)
// mod f takes the values 0 and 1 on the roots of f, so gcd(g, Tr(d*t))
// splits a factor g of f for most d; keep the smaller part until linear.
Elem find_root() {
  std::vector<Bits> frob(kBits);  // t^(2^i) mod f, coefficients in GF(2)
  frob[0] = Bits{2};
  for (int i = 1; i < kBits; i++) frob[i] = sqr_mod_f(frob[i - 1]);

  Poly g(kBits + 1, Elem{});
  g[kBits] = one();
  for (int e : kLowTerms) g[e] = one();

  while (deg(g) > 1) {
    Elem d;
    for (auto& c : d) c = rand_byte();
    Poly tr(kBits, Elem{});
    Elem dp = d;  // d^(2^i)
    for (int i = 0; i < kBits; i++, dp = sqr(dp))
      for (int j = 0; j < kBits; j++)
        if (bit(frob[i], j)) tr[j] = add(tr[j], dp);
    trim(tr);
    if (deg(tr) >= deg(g)) tr = mod(tr, g);
    const Poly h = gcd(g, tr);
    if (deg(h) < 1 || deg(h) == deg(g)) continue;
    g = 2 * deg(h) <= deg(g) ? h : divide(g, h);
  }
  return g[0];  // monic t + c has the root c
}

// Little-endian integer order, byte 55 most significant.
bool less_le(const Elem& a, const Elem& b) {
  for (int i = kBytes - 1; i >= 0; i--)
    if (a[i] != b[i]) return a[i] < b[i];
  return false;
}

// f(r) = r^448 + r^7 + r^5 + r^4 + r^3 + r^2 + 1.
bool is_root(const Elem& r) {
  Elem acc = one();
  Elem p = one();
  for (int i = 1; i <= kBits; i++) {
    p = mul(p, r);
    if (i == kBits ||
        std::find(std::begin(kLowTerms), std::end(kLowTerms), i) != std::end(kLowTerms))
      acc = add(acc, p);
  }
  return is_zero(acc);
}

Elem smallest_conjugate(const Elem& root) {
  std::vector<Elem> conj(kBits);
  conj[0] = root;
  for (int i = 1; i < kBits; i++) conj[i] = sqr(conj[i - 1]);
  if (sqr(conj[kBits - 1]) != root) fail("root not in GF(2^448)");
  std::vector<Elem> sorted = conj;
  std::sort(sorted.begin(), sorted.end(), less_le);
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
    fail("root has fewer than 448 conjugates");
  return sorted[0];
}

// ---- the matrices -----------------------------------------------------------

using Matrix = std::vector<Bits>;

Bits to_bits(const Elem& e) {
  Bits b{};
  std::memcpy(b.data(), e.data(), kBytes);
  return b;
}

// Gauss-Jordan over GF(2); row i of the result is the preimage of unit i.
Matrix invert(Matrix a) {
  Matrix inv(kBits, Bits{});
  for (int i = 0; i < kBits; i++) inv[i][i / 64] = uint64_t{1} << (i % 64);
  for (int c = 0; c < kBits; c++) {
    int p = c;
    while (p < kBits && !bit(a[p], c)) p++;
    if (p == kBits) fail("singular matrix");
    std::swap(a[c], a[p]);
    std::swap(inv[c], inv[p]);
    for (int r = 0; r < kBits; r++) {
      if (r == c || !bit(a[r], c)) continue;
      for (int w = 0; w < 7; w++) {
        a[r][w] ^= a[c][w];
        inv[r][w] ^= inv[c][w];
      }
    }
  }
  return inv;
}

void write_table(std::string& out, const char* name, const Matrix& m) {
  out += "alignas(64) constexpr uint8_t ";
  out += name;
  out += "[448][64] = {\n";
  char buf[8];
  for (int i = 0; i < kBits; i++) {
    uint8_t row[64] = {};
    std::memcpy(row, m[i].data(), kBytes);
    for (int j = 0; j < 64; j++) {
      out += j == 0 ? "    {" : j % 16 == 0 ? "     " : "";
      std::snprintf(buf, sizeof buf, "0x%02x", row[j]);
      out += buf;
      out += j == 63 ? "},\n" : j % 16 == 15 ? ",\n" : ", ";
    }
  }
  out += "};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) fail("usage: gen_iso_tables [output.inc]");
  build_gf256();

  const Elem root = find_root();
  if (!is_root(root)) fail("search returned a non-root");
  const Elem r = smallest_conjugate(root);
  if (!is_root(r)) fail("smallest conjugate is not a root");
  if (std::memcmp(r.data(), kExpectedRoot, kBytes) != 0) fail("root differs from the expected r");

  Matrix to_tower(kBits);  // row i = r^i
  Elem p = one();
  for (int i = 0; i < kBits; i++, p = mul(p, r)) to_tower[i] = to_bits(p);
  const Matrix from_tower = invert(to_tower);

  std::string out =
      "// Generated by gen_iso_tables; do not edit. Row i of gf2448to25656 is r^i\n"
      "// in tower form for the smallest root r of x^448 + x^7 + x^5 + x^4 + x^3 +\n"
      "// x^2 + 1; gf25656to2448 is its inverse. Bytes 56..63 of a row are zero.\n"
      "// clang-format off\n";
  write_table(out, "gf2448to25656", to_tower);
  write_table(out, "gf25656to2448", from_tower);
  out += "// clang-format on\n";

  FILE* f = argc == 2 ? std::fopen(argv[1], "wb") : stdout;
  if (!f) fail("cannot open the output file");
  const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  if ((f != stdout ? std::fclose(f) : std::fflush(f)) != 0 || !ok) fail("write failed");
  return 0;
}
