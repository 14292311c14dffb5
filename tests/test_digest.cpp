// SHA-512 digest chain, checked against OpenSSL's one-shot SHA512().
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "digest.h"
#include "temp_dir.h"

using namespace zor;

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;
using zor_test::TempDir;
constexpr unsigned char kCanary = 0xa5;

Bytes sha512(const Bytes& in) {
  Bytes out(64);
  SHA512(in.data(), in.size(), out.data());
  return out;
}

// stream returns the first |n| bytes of H || SHA-512(H) || ..., built link
// by link.
Bytes stream(Bytes link, size_t n) {
  Bytes out;
  while (out.size() < n) {
    out.insert(out.end(), link.begin(), link.end());
    link = sha512(link);
  }
  out.resize(n);
  return out;
}

Bytes pattern(size_t n, unsigned seed) {
  Bytes v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 31 + seed + (i >> 9));
  return v;
}

// Output lengths around the link boundaries; the bytes behind out[n-1] must
// keep their canaries.
const unsigned kLengths[] = {0, 1, 63, 64, 65, 104, 127, 128, 130, 200};

TEST(Sha2ChainMsg, ExactlyNBytesOfTheStream) {
  for (const size_t mlen : {size_t{0}, size_t{3}, size_t{80}, size_t{1000}}) {
    const Bytes m = pattern(mlen, 7);
    for (const unsigned n : kLengths) {
      Bytes out(n + 16, kCanary);
      EXPECT_EQ(sha2_chain_msg(out.data(), n, m.data(), m.size()), 0);
      Bytes expected = stream(sha512(m), n);
      expected.resize(n + 16, kCanary);
      EXPECT_EQ(out, expected) << "mlen " << mlen << " n " << n;
    }
  }
}

TEST(Sha2Chain, OneLinkStepAlsoInPlace) {
  const Bytes in = pattern(64, 1);
  Bytes out(64);
  EXPECT_EQ(sha2_chain(out.data(), in.data()), 0);
  EXPECT_EQ(out, sha512(in));
  Bytes same = in;
  sha2_chain(same.data(), same.data());
  EXPECT_EQ(same, sha512(in));
}

// File and message digests agree, across the 8,192-byte read block.
TEST(Sha2ChainFile, MatchesMessageDigest) {
  TempDir dir;
  for (const size_t size : {size_t{1}, size_t{8191}, size_t{8192}, size_t{8193}, size_t{30000}}) {
    const Bytes m = pattern(size, 3);
    const fs::path p = dir.file("m.bin", m);
    for (const unsigned n : {64u, 130u}) {
      Bytes from_file(n + 8, kCanary), from_msg(n + 8, kCanary);
      EXPECT_EQ(sha2_chain_file(from_file.data(), n, p.c_str()), 0);
      sha2_chain_msg(from_msg.data(), n, m.data(), m.size());
      EXPECT_EQ(from_file, from_msg) << "size " << size << " n " << n;
    }
  }
}

TEST(Sha2ChainFile, EmptyOrMissingLeavesOutput) {
  TempDir dir;
  const fs::path empty = dir.file("empty", Bytes{});
  for (const fs::path& p : {empty, empty.parent_path() / "missing"}) {
    Bytes out(64, kCanary);
    EXPECT_EQ(sha2_chain_file(out.data(), 64, p.c_str()), -1) << p;
    EXPECT_EQ(out, Bytes(64, kCanary)) << p;
  }
}

// A message stream is read in pieces of 1 MiB: sizes on both sides of the
// piece boundaries, and the empty stream, hash as the whole message does.
TEST(Sha2ChainStream, MatchesMessageDigestAcrossPieces) {
  constexpr size_t kPiece = size_t{1} << 20;
  TempDir dir;
  for (const size_t size :
       {size_t{0}, size_t{1}, size_t{8192}, kPiece - 1, kPiece, kPiece + 1, 2 * kPiece + 77}) {
    const Bytes m = pattern(size, 5);
    FILE* fp = fopen(dir.file("stream.bin", m).c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    for (const unsigned n : {64u, 104u}) {
      ASSERT_EQ(fseek(fp, 0, SEEK_SET), 0);
      Bytes from_stream(n + 8, kCanary), from_msg(n + 8, kCanary);
      EXPECT_EQ(sha2_chain_stream(from_stream.data(), n, fp), 0);
      sha2_chain_msg(from_msg.data(), n, m.data(), m.size());
      EXPECT_EQ(from_stream, from_msg) << "size " << size << " n " << n;
    }
    fclose(fp);
  }
}

// A stream that cannot be read (a directory opened as a file) is an error,
// not the digest of an empty message.
TEST(Sha2ChainStream, ReadErrorLeavesOutput) {
  TempDir dir;
  FILE* fp = fopen(dir.path().c_str(), "rb");
  ASSERT_NE(fp, nullptr);
  Bytes out(64, kCanary);
  EXPECT_EQ(sha2_chain_stream(out.data(), 64, fp), -1);
  EXPECT_EQ(out, Bytes(64, kCanary));
  fclose(fp);
}

// An empty stream still yields the digest of the empty string.
TEST(Sha2File, EmptyStreamReportsButDigests) {
  struct Case {
    Bytes content;
    int result;
  };
  TempDir dir;
  for (const Case& c : {Case{{}, -1}, Case{pattern(20000, 9), 0}}) {
    FILE* fp = fopen(dir.file("stream.bin", c.content).c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    Bytes out(64, kCanary);
    EXPECT_EQ(sha2_file(out.data(), fp), c.result);
    EXPECT_EQ(out, sha512(c.content));
    fclose(fp);
  }
}

struct State {
  Bytes link;
  unsigned pos;
};

TEST(Sha2ChainByte, SpansLinksAndKeepsPosition) {
  const Bytes h = pattern(64, 5);
  State s{h, 0};
  Bytes out(200);
  EXPECT_EQ(sha2_chain_byte(out.data(), 200, &s.pos, s.link.data()), 0);
  EXPECT_EQ(out, stream(h, 200));
  EXPECT_EQ(s.pos, 8u);
  EXPECT_EQ(s.link, sha512(sha512(sha512(h))));

  sha2_chain_byte(out.data(), 0, &s.pos, s.link.data());
  EXPECT_EQ(s.pos, 8u);
  EXPECT_EQ(s.link, sha512(sha512(sha512(h))));
}

// A used-up link (position 64 or more) is rehashed before the first byte.
TEST(Sha2ChainByte, UsedUpLinkRehashesFirst) {
  const Bytes h = pattern(64, 6);
  for (const unsigned pos : {64u, 65u, 1000u}) {
    State s{h, pos};
    Bytes out(3);
    sha2_chain_byte(out.data(), 3, &s.pos, s.link.data());
    EXPECT_EQ(out, stream(sha512(h), 3)) << pos;
    EXPECT_EQ(s.pos, 3u);
  }
}

// The verifier's two reads of 52 bytes equal one read of 104 bytes and the
// signer's chain output of length 104 for a message whose SHA-512 is H.
TEST(Sha2ChainByte, TwoReadsOf52MatchOneOf104) {
  const Bytes m = pattern(80, 2);
  const Bytes h = sha512(m);
  State one{h, 0}, two{h, 0};
  Bytes a(104), b(104), c(104);
  sha2_chain_byte(a.data(), 104, &one.pos, one.link.data());
  sha2_chain_byte(b.data(), 52, &two.pos, two.link.data());
  sha2_chain_byte(b.data() + 52, 52, &two.pos, two.link.data());
  sha2_chain_msg(c.data(), 104, m.data(), m.size());
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  EXPECT_EQ(one.pos, 40u);
  EXPECT_EQ(two.pos, 40u);
  EXPECT_EQ(one.link, sha512(h));
  EXPECT_EQ(two.link, one.link);
}

}  // namespace
