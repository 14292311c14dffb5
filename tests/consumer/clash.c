/* A C program with names of its own that the library uses inside: it must
 * link against zor (static and shared) and keep its own definitions. */
#include <zor/api.h>

#include "round_trip.h"

typedef struct {
  int calls;
} drbg_state;

drbg_state DRBG_ctx;
static int own_calls = 0;

void handleErrors(void) {
  own_calls++;
}
void AES256_ECB(const unsigned char* key, const unsigned char* ctr, unsigned char* buffer) {
  (void)key;
  (void)ctr;
  buffer[0] = 0;
  own_calls++;
}
int randombytes(unsigned char* x, unsigned long long xlen) {
  memset(x, 0x5a, xlen);
  DRBG_ctx.calls++;
  return 0;
}
int poly_eval(int x) {
  return x + 1;
}
int split_tails(int x) {
  return 2 * x;
}

int main(void) {
  if (round_trip("zor_clash_c", "a message signed beside clashing C names") != 0) return 1;
  /* The library never reached these: they are this program's own. */
  if (own_calls != 0 || DRBG_ctx.calls != 0) {
    fprintf(stderr, "zor_clash_c: the library called the program's own functions\n");
    return 1;
  }
  unsigned char b[4], block[16];
  randombytes(b, sizeof b);
  AES256_ECB(b, b, block);
  handleErrors();
  if (b[0] != 0x5a || DRBG_ctx.calls != 1 || own_calls != 2 || poly_eval(1) != 2 ||
      split_tails(3) != 6) {
    fprintf(stderr, "zor_clash_c: the program's own functions misbehave\n");
    return 1;
  }
  printf("zor_clash_c: signed and verified beside its own names\n");
  return 0;
}
