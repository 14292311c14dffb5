// Key fingerprints: the SHA-256 of a public key's bytes, and the public key
// that belongs to a secret key, so that a secret key can be fingerprinted too.
//
// The low-level SHA256_CTX calls need neither a provider nor memory (they are
// marked deprecated in OpenSSL 3.0, hence the suppression, limited to this
// file).
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include <openssl/sha.h>
#include <zor/api.h>

#include <vector>

#include "ct.h"
#include "params.h"
#include "trapdoor/internal.h"
#include "zor.h"

namespace zor {

int zor_pubkey_of_seckey(uint8_t* pk, const uint8_t* sk) {
  int ok = 0;
  try {
    std::vector<uint8_t> fk(ZOR_SK_BODY_BYTES);
    ok = zor_forward_key(fk.data(), sk);
    ct::declassify(&ok, sizeof ok);  // a damaged key is refused openly
    ok = ok && zor_derive_pubkey(pk, fk.data());
    ct::secure_zero(fk.data(), fk.size());
  } catch (...) {  // no memory for the forward key
    ok = 0;
  }
  pk[ZOR_PUBLICKEY_BYTES - 1] = ZOR_KEY_TRAILER;
  return ok;
}

}  // namespace zor

// The public call, declared with C linkage in <zor/api.h>.
int zor_pk_fingerprint(unsigned char* out, const unsigned char* pk) {
  SHA256_CTX c;
  const bool ok = SHA256_Init(&c) == 1 && SHA256_Update(&c, pk, ZOR_PUBLICKEY_BYTES) == 1 &&
                  SHA256_Final(out, &c) == 1;
  zor::ct::secure_zero(&c, sizeof c);
  return ok ? 0 : -1;
}
