// The HFEv- trapdoor T o F o S: key generation, central map, secret map,
// public key derivation and inversion.
#pragma once
#include <cstdint>

#include "field_path.h"
#include "params.h"

// Byte offsets of the fields of a secret (or forward) key record.
namespace zor {

enum : unsigned {
  ZOR_SK_S_MAT = 0,        // 476 rows of 60 bytes
  ZOR_SK_S_VEC = 28560,    // 60 bytes
  ZOR_SK_T_MAT = 28620,    // 448 rows of 56 bytes
  ZOR_SK_T_VEC = 53708,    // 56 bytes
  ZOR_SK_F_FIXED = 53764,  // 46 elements: coefficients of terms 2..47
  ZOR_SK_F_VLIN = 56340,   // 10 x 28 elements
  ZOR_SK_F_VQUAD = 72020,  // 406 elements
  ZOR_SK_CPOLY_BYTES = 40992,
  ZOR_SK_BODY_BYTES = 94756,  // everything but the trailing byte
};

// The offsets follow from the parameters; the central polynomial has the
// ten linear monomials X^(2^k), k = 0..9, below X^513.
static_assert(ZOR_SK_S_VEC == ZOR_SK_S_MAT + ZOR_PUB_N * ZOR_PUB_N_BYTES, "M_S");
static_assert(ZOR_SK_T_MAT == ZOR_SK_S_VEC + ZOR_PUB_N_BYTES, "c_S");
static_assert(ZOR_SK_T_VEC == ZOR_SK_T_MAT + ZOR_EXT_BITS * ZOR_EXT_BYTES, "M_T");
static_assert(ZOR_SK_F_FIXED == ZOR_SK_T_VEC + ZOR_EXT_BYTES, "c_T");
static_assert(ZOR_SK_F_VLIN == ZOR_SK_F_FIXED + (ZOR_CPOLY_TERMS - 2) * ZOR_EXT_BYTES, "f_fixed");
static_assert(ZOR_SK_F_VQUAD == ZOR_SK_F_VLIN + 10 * ZOR_VINEGAR * ZOR_EXT_BYTES, "f_vlin");
static_assert(ZOR_SK_BODY_BYTES ==
                  ZOR_SK_F_VQUAD + ZOR_VINEGAR * (ZOR_VINEGAR + 1) / 2 * ZOR_EXT_BYTES,
              "f_vquad");
static_assert(ZOR_SK_CPOLY_BYTES == ZOR_SK_BODY_BYTES - ZOR_SK_F_FIXED, "one central block");
static_assert(ZOR_SK_BODY_BYTES + 1 == ZOR_SECRETKEY_BYTES, "the trailing byte");

// zor_genkey_debug draws a forward key |fk| and secret key |sk| (94,756 bytes
// each) from prng_bytes. Returns 1, or 0 when a matrix stayed singular after
// ZOR_KEYGEN_TRIES draws.
int zor_genkey_debug(uint8_t* fk, uint8_t* sk);
// zor_genkey makes a key pair; pk and sk get all but their trailing byte.
// Returns 1, or 0 when key drawing failed.
ZOR_PATH_BEGIN
int zor_genkey(uint8_t* pk, uint8_t* sk);

// zor_central_map sets |out| (56 bytes, tower form) to F(X; v) for the
// 60-byte central-map input |in|.
void zor_central_map(uint8_t* out, const uint8_t* key, const uint8_t* in);
// zor_pubmap_seckey sets |out| (56 bytes) to T(F(S(x))) with the forward key.
void zor_pubmap_seckey(uint8_t* out, const uint8_t* fk, const uint8_t* x);
ZOR_PATH_END

// zor_ivs_central_map solves F(X; v) = z: 0 when solved, -1 when not, 999
// when the root finder's root fails the check. |out| is always written.
int zor_ivs_central_map(uint8_t* out, const uint8_t* sk, const uint8_t* z, const uint8_t* vinegar);
// InvHFEv_ finds a 476-bit preimage |x| of the 52-byte target |t| with the
// given minus and vinegar values: 1, or 0 with x all zero.
int InvHFEv_(uint8_t* x, const uint8_t* sk, const uint8_t* t, const uint8_t* m,
             const uint8_t* vinegar);
// zor_secmap draws its own minus and vinegar values: 1 on success, 0 after
// ZOR_SECMAP_TRIES failures.
int zor_secmap(uint8_t* x, const uint8_t* sk, const uint8_t* t);

// zor_forward_key rebuilds the forward key |fk| (94,756 bytes) from the
// secret key |sk|: the matrices of S and T from the inverses it holds, the
// vectors and the central map copied. 1, or 0 when either stored matrix is
// singular (computed without a branch on the key).
int zor_forward_key(uint8_t* fk, const uint8_t* sk);
// zor_pubkey_of_seckey writes the whole public key (trailing byte included)
// of the secret key |sk| to |pk|. 1, or 0 for a key with a singular matrix
// or for want of memory.
int zor_pubkey_of_seckey(uint8_t* pk, const uint8_t* sk);

// zor_sk_can_sign is 0 for a key whose leading central coefficient (X^513)
// is zero: such a key has no unique root for any target.
int zor_sk_can_sign(const uint8_t* sk);

}  // namespace zor
