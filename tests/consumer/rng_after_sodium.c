/* Must not compile: <zor/rng.h> without ZOR_NO_STANDARD_NAMES after
 * <sodium.h> would send libsodium's randombytes() calls to this library's
 * generator, so the header stops the compile with a message. */
#include <sodium.h>
#include <zor/rng.h>

int main(void) {
  unsigned char b[8];
  randombytes(b, sizeof b);
  return b[0];
}
