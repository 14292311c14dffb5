// A C++ program that defines functions with the names and signatures of the
// library's own: it must link against zor (static and shared), and the
// library must keep calling its own versions, not these.
#include <zor/api.h>

#include <cstdio>
#include <cstring>

#include "round_trip.h"

typedef unsigned char gf2ext448[56];

static int own_calls = 0;

// Wrong on purpose: a library that called them would sign garbage.
void poly_eval(gf2ext448 out, const gf2ext448* poly, unsigned d, const gf2ext448 x) {
  (void)poly;
  (void)d;
  (void)x;
  std::memset(out, 0, sizeof(gf2ext448));
  own_calls++;
}

int sha2_chain_msg(unsigned char* out, unsigned n, const unsigned char* m,
                   unsigned long long mlen) {
  (void)m;
  (void)mlen;
  std::memset(out, 0xa5, n);
  own_calls++;
  return 0;
}

int main() {
  if (round_trip("zor_clash_cpp", "a message signed beside clashing C++ names") != 0) return 1;
  if (own_calls != 0) {
    std::fprintf(stderr, "zor_clash_cpp: the library called the program's own functions\n");
    return 1;
  }
  unsigned char d[4];
  sha2_chain_msg(d, sizeof d, nullptr, 0);
  gf2ext448 y = {1};
  poly_eval(y, nullptr, 0, y);
  if (d[0] != 0xa5 || y[0] != 0 || own_calls != 2) {
    std::fprintf(stderr, "zor_clash_cpp: the program's own functions misbehave\n");
    return 1;
  }
  std::printf("zor_clash_cpp: signed and verified beside its own names\n");
  return 0;
}
