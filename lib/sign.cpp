// Standard signature interface over signed messages (message || signature).
#include "sign.h"

#include <array>
#include <cstring>

#include "attest.h"
#include "digest.h"
#include "params.h"

int crypto_sign_open(unsigned char* m, unsigned long long* mlen, const unsigned char* sm,
                     unsigned long long smlen, const unsigned char* pk) {
  if (smlen < ZOR_SIGNATURE_BYTES) return -1;
  const unsigned long long len = smlen - ZOR_SIGNATURE_BYTES;
  if (len > 0) memcpy(m, sm, len);
  *mlen = len;
  std::array<unsigned char, ZOR_HASH_BYTES> digest;
  sha2_chain_msg(digest.data(), digest.size(), m, len);
  return zor_verify_salt(pk, sm + len, digest.data()) ? 0 : -1;
}
