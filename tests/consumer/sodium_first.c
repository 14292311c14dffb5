/* A C program linked with libsodium before zor (-lsodium -lzor, or
 * -lsodium libzor.a): both libraries export signature calls, and the calls
 * made through <zor/api.h> must reach this scheme, while the program can
 * still use libsodium's own crypto_sign under its standard names. */
#include <zor/api.h>

#include "round_trip.h"

int sodium_side(void);

int main(void) {
  if (round_trip("zor_sodium_first", "a message signed with libsodium linked first") != 0) return 1;
  if (sodium_side() != 0) return 1;
  printf("zor_sodium_first: signed and verified beside libsodium\n");
  return 0;
}
