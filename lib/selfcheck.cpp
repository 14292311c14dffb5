// The signer's self-check: a signature is run forward through the secret map
// before it is handed out, so that a fault during signing (a flipped bit in
// the root finder, the matrices or the packing) never yields a signature
// that does not verify.
#include <array>
#include <cstring>
#include <vector>

#include "attest.h"
#include "ct.h"
#include "digest.h"
#include "params.h"
#include "trapdoor/internal.h"
#include "zor.h"

namespace zor {

int zor_forward_key(uint8_t* fk, const uint8_t* sk) {
  std::memcpy(fk, sk, ZOR_SK_BODY_BYTES);
  const int s = zor_invert_matrix(fk + ZOR_SK_S_MAT, sk + ZOR_SK_S_MAT, ZOR_PUB_N, ZOR_PUB_N_BYTES);
  const int t =
      zor_invert_matrix(fk + ZOR_SK_T_MAT, sk + ZOR_SK_T_MAT, ZOR_EXT_BITS, ZOR_EXT_BYTES);
  return s & t;
}

namespace {

// chain_holds runs the chain of |sig| from the last stage to the first, as
// verification does, with the secret map in place of the public one: 1 when
// it ends on the first digest piece, else 0, without a branch.
int chain_holds(const std::vector<uint8_t>& fk, const unsigned char* sig,
                const unsigned char* digest) {
  std::array<unsigned char, ZOR_HASH_BYTES + ZOR_SALT_BYTES> block;
  std::memcpy(block.data(), digest, ZOR_HASH_BYTES);
  std::memcpy(block.data() + ZOR_HASH_BYTES, sig + ZOR_PUB_M_BYTES + ZOR_TAILS_BYTES,
              ZOR_SALT_BYTES);
  std::array<unsigned char, ZOR_REPEAT * ZOR_PUB_M_BYTES> pieces;
  sha2_chain_msg(pieces.data(), pieces.size(), block.data(), block.size());

  uint64_t tails[ZOR_REPEAT];
  split_tails(tails, sig + ZOR_PUB_M_BYTES);
  std::array<unsigned char, ZOR_PUB_N_BYTES> x;
  std::array<unsigned char, ZOR_EXT_BYTES> y;  // the minus bits are secret
  std::memcpy(x.data(), sig, ZOR_PUB_M_BYTES);
  for (int stage = ZOR_REPEAT - 1; stage >= 0; --stage) {
    for (int k = 0; k < 8; ++k)
      x[ZOR_PUB_M_BYTES + k] = static_cast<unsigned char>(tails[stage] >> (8 * k));
    zor_pubmap_seckey(y.data(), fk.data(), x.data());
    for (unsigned k = 0; k < ZOR_PUB_M_BYTES; ++k)
      x[k] = y[k] ^ pieces[stage * ZOR_PUB_M_BYTES + k];
  }
  unsigned char diff = 0;
  for (unsigned k = 0; k < ZOR_PUB_M_BYTES; ++k) diff |= x[k];
  ct::secure_zero(x.data(), x.size());
  ct::secure_zero(y.data(), y.size());
  ct::secure_zero(tails, sizeof tails);
  return static_cast<int>((static_cast<unsigned>(diff) - 1) >> 31);
}

}  // namespace

int zor_sign_check(unsigned char* sig, const unsigned char* sk, const unsigned char* digest) {
  int ok = 0;
  try {
    std::vector<uint8_t> fk(ZOR_SK_BODY_BYTES);
    // Both run whatever the first gives, so that nothing branches on the key.
    ok = zor_forward_key(fk.data(), sk);
    ok &= chain_holds(fk, sig, digest);
    ct::secure_zero(fk.data(), fk.size());
  } catch (...) {  // no memory for the forward key: nothing is handed out
    ok = 0;
  }
  ct::declassify(&ok, sizeof ok);  // whether signing succeeded is public
  if (!ok) std::memset(sig, 0, ZOR_SIGNATURE_BYTES);
  return ok;
}

}  // namespace zor
