// Printed fingerprints; see fingerprint.h.
#include "fingerprint.h"

#include <cstring>
#include <string_view>

namespace fingerprint {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kPrefix = "SHA256:";
constexpr size_t kChars = (kDigestBytes * 8 + 5) / 6;  // 43

int value_of(char c) {
  // strchr also matches the terminating zero, which would otherwise yield the value 64.
  const char* at = c != '\0' ? std::strchr(kAlphabet, c) : nullptr;
  return at != nullptr ? static_cast<int>(at - kAlphabet) : -1;
}

}  // namespace

std::string text(const unsigned char* digest) {
  std::string out(kPrefix);
  unsigned acc = 0, bits = 0;
  for (size_t i = 0; i < kDigestBytes; ++i) {
    // Old bits drop off the top of acc harmlessly, as only the low ones are read.
    acc = (acc << 8) | digest[i];
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(acc >> bits) & 63]);
    }
  }
  // 256 bits make 42 characters and leave 4 bits, padded here with two zeros.
  if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 63]);
  return out;
}

// On false, digest may already be partly overwritten.
bool parse(const char* s, unsigned char* digest) {
  const std::string_view v(s);
  // The exact length also bounds the writes below: 43 characters carry 258 bits, so 32 bytes.
  if (v.size() != kPrefix.size() + kChars || v.substr(0, kPrefix.size()) != kPrefix) return false;
  unsigned acc = 0, bits = 0;
  size_t n = 0;
  for (const char c : v.substr(kPrefix.size())) {
    const int x = value_of(c);
    if (x < 0) return false;
    acc = (acc << 6) | static_cast<unsigned>(x);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      digest[n++] = static_cast<unsigned char>(acc >> bits);
    }
  }
  // Two bits remain; a final 'E' (4) passes, 'F' (5) fails.
  return n == kDigestBytes && (acc & ((1u << bits) - 1)) == 0;
}

}  // namespace fingerprint
