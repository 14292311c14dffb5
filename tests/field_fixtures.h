// Fixtures shared by the tests, benchmarks and fuzzers: a field element as
// bytes, a random one, and the degrees of the central polynomial.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <random>

#include "params.h"

using fe = std::array<uint8_t, 56>;

inline fe random_fe(std::mt19937_64& g) {
  fe e;
  for (int i = 0; i < 7; i++) {
    const uint64_t w = g();
    std::memcpy(e.data() + 8 * i, &w, 8);
  }
  return e;
}

// X^0, the X^(2^i) and the X^(2^i + 2^j) up to X^513, ascending.
inline constexpr uint32_t kCentralDegrees[ZOR_CPOLY_TERMS] = {
    0,   1,   2,   3,   4,   5,   6,   8,   9,   10,  12,  16,  17,  18,  20,  24,
    32,  33,  34,  36,  40,  48,  64,  65,  66,  68,  72,  80,  96,  128, 129, 130,
    132, 136, 144, 160, 192, 256, 257, 258, 260, 264, 272, 288, 320, 384, 512, 513};
