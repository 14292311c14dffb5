// No library call ends its caller's process for want of resources: key
// generation and signing on eight threads, each in a forked child whose
// address space is capped just above what it already uses, either succeed
// or return -1 with their outputs as the contract says.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "key_fixtures.h"
#include "params.h"
#include "sign.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZOR_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZOR_SANITIZED 1
#endif
#endif

using Bytes = std::vector<unsigned char>;

// How a child ends: 0 the call succeeded, 1 it returned -1 as its contract
// says, 2 it returned -1 but broke the contract, 3 the limit could not be set.
enum Outcome { kSucceeded = 0, kFailedCleanly = 1, kBrokeContract = 2, kNoLimit = 3 };

// cap_address_space limits the process to its current size plus |extra_mb|.
bool cap_address_space(unsigned extra_mb) {
  long pages = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return false;
  const bool read = std::fscanf(f, "%ld", &pages) == 1;
  std::fclose(f);
  if (!read) return false;
  const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                       (static_cast<rlim_t>(extra_mb) << 20);
  const rlimit lim = {limit, limit};
  return setrlimit(RLIMIT_AS, &lim) == 0;
}

bool all_zero(const Bytes& v) {
  return std::all_of(v.begin(), v.end(), [](unsigned char b) { return b == 0; });
}

// keypair_child makes a key pair; on failure sk must be cleared.
int keypair_child(unsigned extra_mb) {
  Bytes pk(ZOR_PUBLICKEY_BYTES), sk(ZOR_SECRETKEY_BYTES, 0xa5);
  if (!cap_address_space(extra_mb)) return kNoLimit;
  if (crypto_sign_keypair(pk.data(), sk.data()) == 0) return kSucceeded;
  return all_zero(sk) ? kFailedCleanly : kBrokeContract;
}

// sign_child signs with |sk|; on failure *smlen must be 0 and no signature
// bytes may follow the message.
int sign_child(unsigned extra_mb, const Bytes& sk) {
  const unsigned char msg[16] = "resource limits";
  Bytes sm(sizeof msg + ZOR_SIGNATURE_BYTES, 0);
  unsigned long long smlen = 12345;
  if (!cap_address_space(extra_mb)) return kNoLimit;
  if (crypto_sign(sm.data(), &smlen, msg, sizeof msg, sk.data()) == 0)
    return smlen == sm.size() ? kSucceeded : kBrokeContract;
  return smlen == 0 && all_zero(Bytes(sm.begin() + sizeof msg, sm.end())) ? kFailedCleanly
                                                                          : kBrokeContract;
}

TEST(ResourceLimits, NoCallAbortsUnderAnAddressSpaceLimit) {
#ifdef ZOR_SANITIZED
  GTEST_SKIP() << "an address-space limit does not work under a sanitizer";
#endif
  const zor_test::KeyPair& k = zor_test::seeded_key_pair(1);
  zor_set_threads(8);
  const unsigned kExtraMb[] = {0, 1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 40, 48, 56, 64, 80, 96, 128};
  int succeeded = 0;
  for (const unsigned mb : kExtraMb)
    for (const bool sign : {false, true}) {
      const std::string what = std::string(sign ? "crypto_sign" : "crypto_sign_keypair") + " at +" +
                               std::to_string(mb) + " MB";
      std::fflush(nullptr);
      const pid_t pid = fork();
      if (pid == 0) _exit(sign ? sign_child(mb, k.sk) : keypair_child(mb));
      ASSERT_GT(pid, 0);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      if (!WIFEXITED(status)) {
        ADD_FAILURE() << what << ": ended by signal " << WTERMSIG(status);
        continue;
      }
      const int outcome = WEXITSTATUS(status);
      EXPECT_TRUE(outcome == kSucceeded || outcome == kFailedCleanly)
          << what << ": outcome " << outcome;
      succeeded += outcome == kSucceeded;
    }
  zor_set_threads(0);
  // The largest limits leave room enough: the table reaches both outcomes.
  EXPECT_GT(succeeded, 0);
}

}  // namespace
