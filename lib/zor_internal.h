// Internals of the trapdoor exposed for tests and benchmarks.
#pragma once
#include <cstdint>

// zor_derive_pubkey writes the 113,527 entries (5,903,404 bytes) of the
// public key of the forward key |fk| into |pk| through the polar form of the
// central map. Returns 1, or 0 when its working memory cannot be allocated.
int zor_derive_pubkey(uint8_t* pk, const uint8_t* fk);

// zor_invert_matrix inverts the n x n GF(2) matrix |m| (rows of |row_bytes|
// bytes, the key's row layout) into |inv| by branch-free Gauss-Jordan
// elimination: 1 when invertible, else 0 (inv is written either way).
int zor_invert_matrix(uint8_t* inv, const uint8_t* m, unsigned n, unsigned row_bytes);
