// Sealing and opening the encrypted secret key record; see seckey_box.h.
#include "seckey_box.h"

#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "ct.h"

namespace seckey_box {

namespace {

constexpr size_t kKeyBytes = 32;
// scrypt needs 128 * r * (N + 2) + 128 * r * p bytes, just over 128 MiB here;
// OpenSSL's default cap is 32 MiB.
constexpr uint64_t kMaxMem = uint64_t{129} << 20;
static_assert(kMaxMem > 128ull * kR * ((1ull << kLogN) + 2) + 128ull * kR * kP, "scrypt's memory");

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Key is the derived AES key, wiped when it goes.
struct Key {
  unsigned char bytes[kKeyBytes];
  ~Key() { zor::ct::secure_zero(bytes, sizeof bytes); }
};

bool derive(Key& key, const passphrase::Passphrase& pass, const unsigned char* salt) {
  return EVP_PBE_scrypt(reinterpret_cast<const char*>(pass.bytes), pass.len, salt, kSaltBytes,
                        uint64_t{1} << kLogN, kR, kP, kMaxMem, key.bytes, kKeyBytes) == 1;
}

bool os_random(unsigned char* out, size_t n) {
  while (n > 0) {
    const ssize_t got = getrandom(out, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// gcm runs AES-256-GCM over the secret key bytes: |encrypt| from |in| to
// |out| and the tag into |tag|, or back with the tag checked.
bool gcm(bool encrypt, unsigned char* out, const unsigned char* in, unsigned char* tag,
         const Key& key, const unsigned char* header) {
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  const unsigned char* nonce = header + 4 + kSaltBytes;
  int n = 0, tail = 0;
  bool ok =
      ctx != nullptr &&
      EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.bytes, nonce, encrypt) == 1 &&
      EVP_CipherUpdate(ctx.get(), nullptr, &n, header, kHeaderBytes) == 1 &&
      EVP_CipherUpdate(ctx.get(), out, &n, in, ZOR_SECRETKEY_BYTES) == 1 &&
      n == ZOR_SECRETKEY_BYTES;
  if (ok && !encrypt)
    ok = EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag) == 1;
  ok = ok && EVP_CipherFinal_ex(ctx.get(), out + n, &tail) == 1 && tail == 0;
  if (ok && encrypt) ok = EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, tag) == 1;
  return ok;
}

}  // namespace

bool seal(unsigned char* box, const unsigned char* sk, const passphrase::Passphrase& pass) {
  box[0] = kVersion;
  box[1] = kLogN;
  box[2] = kR;
  box[3] = kP;
  if (!os_random(box + 4, kSaltBytes + kNonceBytes)) return false;
  Key key;
  return derive(key, pass, box + 4) &&
         gcm(true, box + kHeaderBytes, sk, box + kHeaderBytes + ZOR_SECRETKEY_BYTES, key, box);
}

Opened check_header(const unsigned char* box, size_t len) {
  if (len != kRecordBytes) return Opened::BadLength;
  if (box[0] != kVersion || box[1] != kLogN || box[2] != kR || box[3] != kP)
    return Opened::BadHeader;
  return Opened::Ok;
}

Opened open(unsigned char* sk, const unsigned char* box, size_t len,
            const passphrase::Passphrase& pass) {
  std::memset(sk, 0, ZOR_SECRETKEY_BYTES);
  const Opened header = check_header(box, len);
  if (header != Opened::Ok) return header;
  Key key;
  if (!derive(key, pass, box + 4)) return Opened::Failed;
  unsigned char tag[kTagBytes];
  std::memcpy(tag, box + kHeaderBytes + ZOR_SECRETKEY_BYTES, kTagBytes);
  if (gcm(false, sk, box + kHeaderBytes, tag, key, box)) return Opened::Ok;
  zor::ct::secure_zero(sk, ZOR_SECRETKEY_BYTES);  // unauthenticated bytes are not a key
  return Opened::BadTag;
}

}  // namespace seckey_box
