// The encrypted secret key record: a secret key sealed under a passphrase
// with scrypt and AES-256-GCM. Its bytes, in order:
//
//   version (1) | log2 N (17), r (8), p (1) | salt (16) | nonce (12)
//   | AES-256-GCM encryption of the 94,757 secret key bytes | tag (16)
//
// The 32 header bytes are the authenticated data; the key is scrypt of the
// passphrase with the salt. A record of another version, other parameters or
// another length is refused before any key is derived, so a changed header
// cannot make a run spend gigabytes or minutes.
#pragma once

#include <zor/api.h>

#include <cstddef>

#include "keyfile.h"
#include "passphrase.h"

namespace seckey_box {

constexpr const char* kLabel = keyfile::kEncryptedSecretKeyLabel;
constexpr unsigned kVersion = 1, kLogN = 17, kR = 8, kP = 1;
constexpr unsigned kSaltBytes = 16, kNonceBytes = 12, kTagBytes = 16;
constexpr unsigned kHeaderBytes = 4 + kSaltBytes + kNonceBytes;
static_assert(kHeaderBytes == 32, "the authenticated header");
constexpr unsigned kRecordBytes = kHeaderBytes + ZOR_SECRETKEY_BYTES + kTagBytes;

// seal writes the record of the secret key |sk| to |box| (kRecordBytes),
// with a salt and a nonce from the operating system's generator (never the
// program random source, so a seeded run draws as without encryption).
// False when the generator or the crypto library fails.
bool seal(unsigned char* box, const unsigned char* sk, const passphrase::Passphrase& pass);

enum class Opened { Ok, BadLength, BadHeader, BadTag, Failed };

// check_header looks at what a record of |len| bytes says before any key is
// derived: Ok, BadLength or BadHeader.
Opened check_header(const unsigned char* box, size_t len);

// open writes the secret key of the record |box| of |len| bytes to |sk|
// (ZOR_SECRETKEY_BYTES), or clears it and says why not: BadLength and
// BadHeader (no key derived), BadTag (a wrong passphrase or a changed
// record), Failed (no memory or a crypto library failure).
Opened open(unsigned char* sk, const unsigned char* box, size_t len,
            const passphrase::Passphrase& pass);

}  // namespace seckey_box
