// Little-endian loads and stores of 32- and 64-bit words at any alignment.
// Every byte string of the system is little-endian (bit i of a vector sits in
// byte i / 8), and the targets (x86-64, aarch64) are little-endian, so each helper is one unaligned
// move.
#pragma once
#include <cstdint>
#include <cstring>

namespace zor {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the byte helpers assume a little-endian CPU");

// load_le32 returns the 4 bytes at |p| as a little-endian word.
inline uint32_t load_le32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// load_le64 returns the 8 bytes at |p| as a little-endian word.
inline uint64_t load_le64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// store_le32 writes |v| to the 4 bytes at |p|, least significant first.
inline void store_le32(unsigned char* p, uint32_t v) {
  std::memcpy(p, &v, sizeof v);
}

// store_le64 writes |v| to the 8 bytes at |p|, least significant first.
inline void store_le64(unsigned char* p, uint64_t v) {
  std::memcpy(p, &v, sizeof v);
}

}  // namespace zor
