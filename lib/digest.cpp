// SHA-512 digest chain over OpenSSL's libcrypto.
//
// The file digest needs an incremental hash; the low-level SHA512_CTX calls
// keep it allocation-free (they are marked deprecated in OpenSSL 3.0, hence
// the suppression, which is limited to this file).
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include "digest.h"

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ct.h"
#include "rng.h"

namespace zor {

namespace {

constexpr unsigned kLink = SHA512_DIGEST_LENGTH;  // 64
constexpr size_t kFileBlock = 8192;
// Pieces of a message stream: large enough that the read calls cost nothing
// beside the hash, small enough for any machine.
constexpr size_t kStreamBlock = size_t{1} << 20;

// A digest that cannot be computed ends the process: nothing may go on
// over uninitialised bytes. The low-level calls cannot fail for want of
// memory (the one-shot SHA512 fetches and allocates a context, which under
// a memory limit fails).
void check(int sha_result) {
  if (sha_result != 1) handleErrors();
}
void sha512(const unsigned char* in, size_t n, unsigned char* out) {
  SHA512_CTX c;
  check(SHA512_Init(&c));
  check(SHA512_Update(&c, in, n));
  check(SHA512_Final(out, &c));
  ct::secure_zero(&c, sizeof c);
}

// expand writes exactly |n| bytes of the digest stream that starts at |d|:
// full links are hashed in place from the previous link in |out|, a partial
// last link goes through a temporary.
void expand(unsigned char* out, unsigned n, const unsigned char* d) {
  if (n <= kLink) {
    if (n > 0) memcpy(out, d, n);
    return;
  }
  memcpy(out, d, kLink);
  const unsigned q = n / kLink;
  const unsigned r = n % kLink;
  for (unsigned i = 1; i < q; ++i) sha512(out + kLink * (i - 1), kLink, out + kLink * i);
  if (r > 0) {
    std::array<unsigned char, kLink> last;
    sha512(out + kLink * (q - 1), kLink, last.data());
    memcpy(out + kLink * q, last.data(), r);
  }
}

}  // namespace

int sha2_chain(unsigned char* out, const unsigned char* in) {
  std::array<unsigned char, kLink> d;  // |out| may alias |in|
  sha512(in, kLink, d.data());
  memcpy(out, d.data(), kLink);
  return 0;
}

int sha2_file(unsigned char* out, FILE* fp) {
  SHA512_CTX ctx;
  check(SHA512_Init(&ctx));
  std::array<unsigned char, kFileBlock> buf{};
  bool any = false;
  for (;;) {
    const size_t got = fread(buf.data(), 1, buf.size(), fp);
    if (got == 0) break;
    any = true;
    check(SHA512_Update(&ctx, buf.data(), got));
  }
  check(SHA512_Final(out, &ctx));
  return any ? 0 : -1;
}

int sha2_chain_file(unsigned char* out, unsigned n, const char* f_name) {
  FILE* fp = fopen(f_name, "rb");
  if (fp == nullptr) return -1;
  std::array<unsigned char, kLink> d{};
  const int r = sha2_file(d.data(), fp);
  fclose(fp);
  if (r < 0) return -1;
  expand(out, n, d.data());
  return 0;
}

int sha2_chain_stream(unsigned char* out, unsigned n, FILE* fp) {
  const std::unique_ptr<unsigned char, decltype(&std::free)> buf(
      static_cast<unsigned char*>(std::malloc(kStreamBlock)), &std::free);
  if (!buf) return -1;
  SHA512_CTX ctx;
  SHA512_Init(&ctx);
  size_t got;
  while ((got = fread(buf.get(), 1, kStreamBlock, fp)) > 0) SHA512_Update(&ctx, buf.get(), got);
  std::array<unsigned char, kLink> d;
  SHA512_Final(d.data(), &ctx);
  if (ferror(fp)) return -1;
  expand(out, n, d.data());
  return 0;
}

int sha2_chain_msg(unsigned char* out, unsigned n, const unsigned char* m,
                   unsigned long long mlen) {
  std::array<unsigned char, kLink> d;
  sha512(m, mlen, d.data());
  expand(out, n, d.data());
  return 0;
}

void sha2_chain_expand(unsigned char* out, unsigned n, const unsigned char* d) {
  expand(out, n, d);
}

int sha2_chain_byte(unsigned char* out, unsigned n, unsigned* pos, unsigned char* link) {
  while (n > 0) {
    if (*pos >= kLink) {
      sha2_chain(link, link);
      *pos = 0;
    }
    const unsigned take = std::min(n, kLink - *pos);
    memcpy(out, link + *pos, take);
    out += take;
    n -= take;
    *pos += take;
  }
  return 0;
}

}  // namespace zor
