// Standard signature interface over signed messages (message || signature).
#include "sign.h"

#include <array>
#include <cstring>

#include "attest.h"
#include "ct.h"
#include "digest.h"
#include "params.h"
#include "zor.h"

using namespace zor;

int zor_crypto_sign_open(unsigned char* m, unsigned long long* mlen, const unsigned char* sm,
                         unsigned long long smlen, const unsigned char* pk) {
  if (smlen < ZOR_SIGNATURE_BYTES) return -1;
  const unsigned long long len = smlen - ZOR_SIGNATURE_BYTES;
  if (len > 0) memcpy(m, sm, len);
  *mlen = len;
  std::array<unsigned char, ZOR_HASH_BYTES> digest;
  sha2_chain_msg(digest.data(), digest.size(), m, len);
  if (zor_verify_salt(pk, sm + len, digest.data())) return 0;
  // An unverified message is not handed out: a caller that ignores the
  // result finds nothing in |m|.
  if (len > 0) std::memset(m, 0, len);
  *mlen = 0;
  return -1;
}

int zor_crypto_sign_keypair(unsigned char* pk, unsigned char* sk) {
  if (!zor_genkey(pk, sk)) {
    ct::secure_zero(sk, ZOR_SECRETKEY_BYTES);
    return -1;
  }
  pk[ZOR_PUBLICKEY_BYTES - 1] = ZOR_KEY_TRAILER;
  sk[ZOR_SECRETKEY_BYTES - 1] = ZOR_KEY_TRAILER;
  return 0;
}

int zor_crypto_sign(unsigned char* sm, unsigned long long* smlen, const unsigned char* m,
                    unsigned long long mlen, const unsigned char* sk) {
  *smlen = 0;
  // No signed message of that length fits an unsigned 64-bit size.
  if (mlen > ~0ull - ZOR_SIGNATURE_BYTES) return -1;
  unsigned char digest[ZOR_HASH_BYTES];
  sha2_chain_msg(digest, ZOR_HASH_BYTES, m, mlen);
  if (mlen > 0) std::memmove(sm, m, mlen);  // m may be null when empty
  // zor_sign_salt leaves the signature bytes zero when it fails.
  if (!zor_sign_salt(sm + mlen, sk, digest)) return -1;
  *smlen = mlen + ZOR_SIGNATURE_BYTES;
  return 0;
}
