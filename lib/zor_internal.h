// Internals of the trapdoor exposed for tests and benchmarks.
#pragma once
#include <cstdint>

// zor_derive_pubkey writes the 113,527 entries (5,903,404 bytes) of the
// public key of the forward key |fk| into |pk| through the polar form of the
// central map. Returns 1, or 0 when its working memory cannot be allocated.
namespace zor {

int zor_derive_pubkey(uint8_t* pk, const uint8_t* fk);

}  // namespace zor
