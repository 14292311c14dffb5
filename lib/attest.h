// Signature layer: salted two-stage signing and verification over the public
// quadratic map.
#pragma once
#include <cstdint>

// split_tails unpacks the 15 tail bytes of a signature: tails[0] = stage 1,
// tails[1] = stage 2 (low 60 bits).
namespace zor {

void split_tails(uint64_t tails[2], const unsigned char* src);
// pack_tails writes the 120-bit number tails[1] + tails[0] * 2^60 to
// dst[0..14], each tail taken to its low 60 bits.
void pack_tails(unsigned char* dst, const uint64_t tails[2]);

// zor_pubmap_eval evaluates the public map |pk| at the 476-bit |x| into the
// 52 bytes of |y|. Variable time: every input is public.
void zor_pubmap_eval(unsigned char* y, const unsigned char* pk, const unsigned char* x);

// zor_verify checks the 67-byte unsalted signature |sig| against the 64-byte
// |digest|: 1 if valid, 0 if not.
int zor_verify(const unsigned char* pk, const unsigned char* sig, const unsigned char* digest);
// zor_verify_salt checks the 83-byte |sig| against the 64-byte message
// |digest| through its salted digest: 1 if valid, 0 if not.
int zor_verify_salt(const unsigned char* pk, const unsigned char* sig, const unsigned char* digest);

// zor_sign writes a 67-byte unsalted signature of the 64-byte |digest| to
// |sig|, drawing from prng_bytes; 1 if both inversions worked, else 0.
int zor_sign(unsigned char* sig, const unsigned char* sk, const unsigned char* digest);
// zor_sign_salt writes the 83-byte signature of |digest|, trying at most
// ZOR_SIGN_TRIES salts. Returns 1, or 0 for a key that cannot sign or when
// every attempt failed.
int zor_sign_salt(unsigned char* sig, const unsigned char* sk, const unsigned char* digest);
// zor_sign_salt_tries is zor_sign_salt with the attempt bound as a parameter.
int zor_sign_salt_tries(unsigned char* sig, const unsigned char* sk, const unsigned char* digest,
                        unsigned max_tries);

// zor_sign_check runs the 83-byte |sig| of |digest| forward through the
// secret map of |sk| (forward matrices recomputed from the key's inverses)
// and requires the digest pieces back. Returns 1 when the chain holds;
// otherwise zeroes |sig| and returns 0, as for a singular key matrix.
int zor_sign_check(unsigned char* sig, const unsigned char* sk, const unsigned char* digest);

}  // namespace zor
