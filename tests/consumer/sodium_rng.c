/* The zor headers before <sodium.h>, with ZOR_NO_STANDARD_NAMES; the other
 * order is in sodium_rng_first.c. Both files call libsodium's randombytes()
 * and this library's zor_randombytes side by side (the include order is
 * the point, so it is kept out of clang-format's sorting). */
#define ZOR_NO_STANDARD_NAMES
/* clang-format off */
#include <zor/rng.h>
#include <zor/api.h>
#include <sodium.h>
/* clang-format on */

#include "sodium_rng.h"

int sodium_included_first(void);

int main(void) {
  if (generators_independent("sodium_rng (zor first)") != 0) return 1;
  if (sodium_included_first() != 0) return 1;
  printf("sodium_rng: the two generators are independent in both header orders\n");
  return 0;
}
