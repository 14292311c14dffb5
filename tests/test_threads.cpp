// The random source shared between threads and processes: concurrent draws
// never repeat a byte sequence, an unseeded generator seeds itself, and a
// forked child keeps an explicit seed's sequence but not a self-drawn one.
// Cases that need the module's initial state run in a re-executed copy of
// this program.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "entropy.h"
#include "params.h"
#include "rng.h"
#include "sign.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes draw(size_t n) {
  Bytes b(n);
  prng_bytes(b.data(), static_cast<unsigned>(n));
  return b;
}

void seed_drbg(unsigned char first) {
  unsigned char entropy[48] = {first};
  randombytes_init(entropy, nullptr, 256);
}

// in_child runs |body| in a forked child and returns the bytes it gives
// back through a pipe; a child that fails to report is a test failure.
Bytes in_child(const std::function<Bytes()>& body) {
  int fd[2];
  if (pipe(fd) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(fd[0]);
    const Bytes b = body();
    const bool ok = write(fd[1], b.data(), b.size()) == static_cast<ssize_t>(b.size());
    _exit(ok ? 0 : 1);
  }
  close(fd[1]);
  Bytes out;
  unsigned char buf[4096];
  for (ssize_t n; (n = read(fd[0], buf, sizeof buf)) > 0;) out.insert(out.end(), buf, buf + n);
  close(fd[0]);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  return out;
}

// Checks inside a re-executed copy report on stderr, which the parent shows
// when the copy's exit status is not 0.
struct ChildChecks {
  bool ok = true;
  void expect(bool cond, const char* what) {
    if (!cond) {
      std::fprintf(stderr, "check failed: %s\n", what);
      ok = false;
    }
  }
};

#define EXPECT_IN_FRESH_PROCESS(...)                                                   \
  do {                                                                                 \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                                    \
    EXPECT_EXIT(std::exit((__VA_ARGS__)() ? 0 : 1), ::testing::ExitedWithCode(0), ""); \
  } while (0)

// ---- Concurrent draws ----

// Eight threads drawing 16 bytes at a time, half through randombytes and
// half through prng_bytes: every block is new. Unguarded, the threads read
// and write the same Key and V and hand out equal blocks.
TEST(SharedGenerator, ConcurrentDrawsNeverRepeat) {
  constexpr int kThreads = 8, kDraws = 20000;
  seed_drbg(1);
  std::vector<std::vector<std::array<unsigned char, 16>>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([&got, t] {
      got[t].resize(kDraws);
      for (auto& b : got[t]) {
        if (t % 2)
          randombytes(b.data(), b.size());
        else
          prng_bytes(b.data(), static_cast<unsigned>(b.size()));
      }
    });
  for (auto& th : threads) th.join();
  std::set<std::array<unsigned char, 16>> all;
  for (const auto& v : got) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), size_t{kThreads} * kDraws) << "some 16-byte draws were handed out twice";
}

// ---- Self-seeding and fork ----

// SHA-256 of a secret key made by a fresh, never seeded process.
std::string unseeded_key_hash() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  self[n] = '\0';
  const std::string cmd = std::string("ZOR_KEY_HELPER=1 '") + self +
                          "' --gtest_filter=KeyHelper.DISABLED_PrintSecretKeyHash "
                          "--gtest_also_run_disabled_tests";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return "";
  std::string out, hash;
  char line[512];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    const std::string s = line;
    if (s.rfind("sk-sha256 ", 0) == 0) hash = s.substr(10, 64);
  }
  EXPECT_EQ(pclose(p), 0);
  return hash;
}

// Run only by unseeded_key_hash, in its own process.
TEST(KeyHelper, DISABLED_PrintSecretKeyHash) {
  if (std::getenv("ZOR_KEY_HELPER") == nullptr) GTEST_SKIP() << "helper of UnseededProcesses";
  Bytes pk(ZOR_PUBLICKEY_BYTES), sk(ZOR_SECRETKEY_BYTES);
  ASSERT_EQ(crypto_sign_keypair(pk.data(), sk.data()), 0);
  unsigned char md[32];
  unsigned len = 0;
  ASSERT_EQ(EVP_Digest(sk.data(), sk.size(), md, &len, EVP_sha256(), nullptr), 1);
  std::printf("sk-sha256 ");
  for (unsigned i = 0; i < len; i++) std::printf("%02x", md[i]);
  std::printf("\n");
}

// Two processes that never seed make different key pairs: the generator
// does not start from a fixed state.
TEST(SelfSeeding, UnseededProcessesMakeDifferentKeys) {
  std::string a, b;
  std::thread other([&b] { b = unseeded_key_hash(); });
  a = unseeded_key_hash();
  other.join();
  ASSERT_EQ(a.size(), 64u);
  ASSERT_EQ(b.size(), 64u);
  EXPECT_NE(a, b);
}

// After fork a self-seeded generator seeds itself again in the child, while
// an explicitly seeded one goes on with the same sequence on both sides.
TEST(SelfSeeding, ForkedChildReseedsOnlyWhenSelfSeeded) {
  EXPECT_IN_FRESH_PROCESS([] {
    ChildChecks c;
    draw(16);  // seeds itself
    const Bytes child = in_child([] { return draw(32); });
    const Bytes parent = draw(32);
    c.expect(child.size() == 32, "the child reported its draw");
    c.expect(child != parent, "self-seeded: parent and child draw different bytes");

    seed_drbg(7);
    draw(16);
    const Bytes child2 = in_child([] { return draw(32); });
    const Bytes parent2 = draw(32);
    c.expect(child2 == parent2, "explicitly seeded: the child keeps the sequence");

    // The child's reseed did not touch the parent: a second fork of the
    // explicitly seeded parent still continues its sequence.
    const Bytes child3 = in_child([] { return draw(16); });
    c.expect(child3 == draw(16), "the sequence continues after the children");
    return c.ok;
  });
}

// An explicit seed after the generator has seeded itself gives exactly the
// sequence of that seed: the self-drawn state leaves nothing behind.
TEST(SelfSeeding, ExplicitSeedAfterSelfSeedIsUnchanged) {
  EXPECT_IN_FRESH_PROCESS([] {
    ChildChecks c;
    const Bytes plain = in_child([] {
      seed_drbg(9);
      return draw(48);
    });
    draw(16);  // seeds itself
    seed_drbg(9);
    c.expect(draw(48) == plain, "randombytes_init replaces the self-seeded state");
    const Bytes after_fork = in_child([] { return draw(16); });
    c.expect(after_fork == draw(16), "and counts as an explicit seed across fork");
    return c.ok;
  });
}

}  // namespace
