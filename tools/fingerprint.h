// Key fingerprints as people compare them: "SHA256:" and the SHA-256 of the
// public key's bytes in unpadded base64 (43 characters).
#pragma once

#include <string>

namespace fingerprint {

constexpr size_t kDigestBytes = 32;

// text is the printed form of |digest|.
std::string text(const unsigned char* digest);

// parse reads the printed form into |digest|: false for anything else (a
// missing "SHA256:", another length, a character outside base64, or unused
// low bits that are not zero, which no fingerprint has).
bool parse(const char* s, unsigned char* digest);

}  // namespace fingerprint
