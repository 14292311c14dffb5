// Buffer contracts of the key pair call and the secret map: exactly the
// record is written (canaries behind it stay), the trailing byte is set, a
// failed key generation leaves the secret key cleared, and a failed secret
// map still writes its output.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "entropy.h"
#include "params.h"
#include "rootfind/internal.h"
#include "sign.h"
#include "temp_dir.h"
#include "zor.h"

using namespace zor;

namespace {

using Bytes = std::vector<unsigned char>;
constexpr unsigned char kCanary = 0xc3;

void seed_with(unsigned char first) {
  unsigned char seed[ZOR_SEED_BYTES] = {first};
  prng_seed(seed, sizeof seed);
}

// UserZeros makes every random byte zero while it lives: all-zero matrices
// are singular, so key generation fails after its tries.
class UserZeros {
 public:
  UserZeros() {
    testing::internal::CaptureStdout();  // the loader's progress line
    rc_ = userrand_source_file(dir_.file("zeros", Bytes(4096, 0)).c_str());
    testing::internal::GetCapturedStdout();
    prng_select_source(PRNG_SOURCE_USER);
  }
  ~UserZeros() { prng_select_source(PRNG_SOURCE_DRBG); }
  int rc() const { return rc_; }

 private:
  zor_test::TempDir dir_{"zor-contracts"};
  int rc_ = -1;
};

TEST(KeypairContract, WritesTheRecordsAndTheirTrailersOnly) {
  seed_with(11);
  Bytes pk(ZOR_PUBLICKEY_BYTES + 1, 0xaa), sk(ZOR_SECRETKEY_BYTES + 1, 0x55);
  pk.back() = sk.back() = kCanary;
  ASSERT_EQ(crypto_sign_keypair(pk.data(), sk.data()), 0);
  EXPECT_EQ(pk[ZOR_PUBLICKEY_BYTES - 1], ZOR_KEY_TRAILER);
  EXPECT_EQ(sk[ZOR_SECRETKEY_BYTES - 1], ZOR_KEY_TRAILER);
  EXPECT_EQ(pk.back(), kCanary);
  EXPECT_EQ(sk.back(), kCanary);
  // The bodies were written: no key keeps its fill in the last 64 bytes.
  EXPECT_NE(Bytes(pk.end() - 66, pk.end() - 2), Bytes(64, 0xaa));
  EXPECT_NE(Bytes(sk.end() - 66, sk.end() - 2), Bytes(64, 0x55));
}

TEST(KeypairContract, FailureLeavesTheSecretKeyZeroed) {
  const UserZeros zeros;
  ASSERT_EQ(zeros.rc(), 0);
  Bytes pk(ZOR_PUBLICKEY_BYTES, 0xaa), sk(ZOR_SECRETKEY_BYTES + 1, 0x55);
  sk.back() = kCanary;
  EXPECT_EQ(crypto_sign_keypair(pk.data(), sk.data()), -1);
  EXPECT_EQ(Bytes(sk.begin(), sk.end() - 1), Bytes(ZOR_SECRETKEY_BYTES, 0));
  EXPECT_EQ(sk.back(), kCanary);
}

// Every try of the secret map fails quickly when the root finder cannot
// take its working memory (its test hook). With a zero S the output written
// from the last try is zero; left unwritten it would keep its fill.
TEST(SecmapContract, FailureStillWritesTheOutput) {
  Bytes sk(ZOR_SECRETKEY_BYTES, 0);
  // T^-1 passes the 416 target bits through: z != 0, so the zero left in the
  // root fails the check F(X) = z.
  for (unsigned i = 0; i < ZOR_PUB_M; ++i)
    sk[ZOR_SK_T_MAT + i * ZOR_EXT_BYTES + i / 8] = static_cast<unsigned char>(1u << (i % 8));
  seed_with(12);
  const unsigned char t[ZOR_PUB_M_BYTES] = {5};
  Bytes x(ZOR_PUB_N_BYTES + 1, 0xcc);
  x.back() = kCanary;
  testing::internal::CaptureStdout();  // a disagreeing check would print here
  rf_fail_allocations(ZOR_SECMAP_TRIES);
  const int ok = zor_secmap(x.data(), sk.data(), t);
  rf_fail_allocations(0);
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_EQ(ok, 0) << printed;
  EXPECT_EQ(Bytes(x.begin(), x.end() - 1), Bytes(ZOR_PUB_N_BYTES, 0));
  EXPECT_EQ(x.back(), kCanary);
}

}  // namespace
