/* <sodium.h> before the zor headers, with ZOR_NO_STANDARD_NAMES. */
#define ZOR_NO_STANDARD_NAMES
#include <sodium.h>
#include <zor/api.h>
#include <zor/rng.h>

#include "sodium_rng.h"

int sodium_included_first(void) {
  return generators_independent("sodium_rng (libsodium first)");
}
