// The hex record writer against a plain writer that prints "%02x" byte by
// byte: lengths around its 32-byte blocks and its write chunks, every byte
// value in every position of a block, unaligned data.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "both_paths.h"
#include "dump_text.h"
#include "utils.h"

using namespace zor;

namespace {

using Bytes = std::vector<unsigned char>;

std::string plain_dump(const char* label, const unsigned char* v, size_t n) {
  std::string s = std::string(label) + " = ";
  char pair[3];
  for (size_t i = 0; i < n; i++) {
    std::snprintf(pair, sizeof pair, "%02x", v[i]);
    s += pair;
  }
  return s;
}

// dump returns what byte_fdump writes and its result.
std::string dump(const char* label, const unsigned char* v, size_t n, int* result) {
  return zor_test::dump_text(label, v, n, result);
}

void expect_plain(const char* label, const unsigned char* v, size_t n) {
  int result = 0;
  const std::string want = plain_dump(label, v, n);
  const std::string got = dump(label, v, n, &result);
  EXPECT_EQ(result, static_cast<int>(want.size())) << "n " << n;
  ASSERT_EQ(got.size(), want.size()) << "n " << n;
  EXPECT_TRUE(got == want) << "n " << n << ", first difference at "
                           << std::mismatch(got.begin(), got.end(), want.begin()).first -
                                  got.begin();
}

// Both cases run the vector and the plain encoder (zor_test::on_both_paths).
TEST(HexDump, MatchesPlainWriterAtBlockAndChunkEdges) {
  std::mt19937_64 g(5);
  Bytes v(98403 + 7);  // the longest case at the largest offset
  for (auto& b : v) b = static_cast<unsigned char>(g());
  // 32 bytes a block, 32,768 bytes a write chunk.
  zor_test::on_both_paths([&] {
    for (size_t n :
         {0, 1, 2, 31, 32, 33, 63, 64, 65, 95, 32767, 32768, 32769, 65535, 65536, 65568, 98403})
      for (size_t offset : {0, 1, 7})  // the data need not be aligned
        expect_plain("lbl", v.data() + offset, n);
  });
}

// Every byte value at every position of a 32-byte block, and in the
// byte-by-byte tail.
TEST(HexDump, EveryByteValueInEveryLane) {
  Bytes v(256 * 33 + 17);
  for (size_t i = 0; i < v.size(); i++) v[i] = static_cast<unsigned char>(i % 256 + i / 256);
  zor_test::on_both_paths([&] {
    expect_plain("", v.data(), v.size());
    Bytes tail(31);
    for (unsigned b = 0; b < 256; b++) {
      for (auto& x : tail) x = static_cast<unsigned char>(b);
      expect_plain("x", tail.data(), tail.size());
    }
  });
}

}  // namespace
