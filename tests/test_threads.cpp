// The random source shared between threads and processes, and signing on
// worker threads. Concurrent draws never repeat a byte sequence, an unseeded
// generator seeds itself, and a forked child keeps an explicit seed's
// sequence but not a self-drawn one. A threaded signature gives the
// one-thread signature, record, diagnostics and later draws. Cases that need
// the module's initial state run in a re-executed copy of this program.
#include <gtest/gtest.h>
#include <malloc.h>
#include <openssl/evp.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "attest.h"
#include "child_checks.h"
#include "digest.h"
#include "entropy.h"
#include "field_fixtures.h"
#include "params.h"
#include "report_log.h"
#include "rng.h"
#include "rootfind.h"
#include "rootfind/internal.h"
#include "short_run.h"
#include "sign.h"
#include "threads.h"
#include "zor.h"

using namespace zor;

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

// Ways to make a child process: fork runs the fork handlers, _Fork and a
// raw clone system call do not.
pid_t raw_clone() {
  return static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0));
}

// in_child runs |body| in a child made by |make| and returns the bytes it
// gives back through a pipe; a child that fails to report is a test failure.
Bytes in_child(const std::function<Bytes()>& body, pid_t (*make)() = fork) {
  int fd[2];
  if (pipe(fd) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  const pid_t pid = make();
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

using zor_test::ChildChecks;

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
  std::string hash;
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

// A child made behind the fork handlers' back (_Fork, a raw clone) still
// never draws what its parent draws from a self-seeded generator; with an
// explicit seed it keeps the sequence, as after fork.
TEST(SelfSeeding, ChildWithoutForkHandlersReseeds) {
  EXPECT_IN_FRESH_PROCESS([] {
    ChildChecks c;
    draw(16);  // seeds itself
    const Bytes by_fork = in_child([] { return draw(32); }, _Fork);
    const Bytes by_clone = in_child([] { return draw(32); }, raw_clone);
    const Bytes parent = draw(32);
    c.expect(by_fork.size() == 32 && by_clone.size() == 32, "the children reported");
    c.expect(by_fork != parent, "_Fork: parent and child draw different bytes");
    c.expect(by_clone != parent, "clone: parent and child draw different bytes");
    c.expect(by_fork != by_clone, "the two children draw different bytes");
    seed_drbg(5);
    const Bytes seeded_child = in_child([] { return draw(16); }, _Fork);
    c.expect(seeded_child == draw(16), "explicitly seeded: the child keeps the sequence");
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

// ---- Signing on worker threads ----

struct KeyPair {
  Bytes pk = Bytes(ZOR_PUBLICKEY_BYTES);
  Bytes sk = Bytes(ZOR_SECRETKEY_BYTES);
};

const KeyPair& key_pair() {
  static const KeyPair kp = [] {
    KeyPair k;
    seed_drbg(1);
    EXPECT_EQ(crypto_sign_keypair(k.pk.data(), k.sk.data()), 0);
    return k;
  }();
  return kp;
}

// A key whose inversions often print the "!succ" diagnostic: with the
// vinegar-quadratic part cleared the central polynomial has no constant
// term, and with one row left in the matrix of T half of all targets map to
// z = 0. X = 0 is then a root and the check passes on the root finder's 0.
// The other half behave as usual, so attempts fail and print in a mix.
const Bytes& diagnostic_key() {
  static const Bytes sk = [] {
    Bytes k = key_pair().sk;
    std::memset(k.data() + ZOR_SK_F_VQUAD, 0, 406 * ZOR_EXT_BYTES);
    std::memset(k.data() + ZOR_SK_T_MAT + 56, 0, 447 * 56);
    return k;
  }();
  return sk;
}

// A key whose central polynomial is c * X^513 alone: no attempt succeeds.
Bytes never_unique_key() {
  Bytes sk = key_pair().sk;
  std::memset(sk.data() + ZOR_SK_F_FIXED, 0, ZOR_SK_CPOLY_BYTES);
  sk[ZOR_SK_F_FIXED + 45 * ZOR_EXT_BYTES] = 1;  // the X^513 coefficient
  return sk;
}

Bytes recorded() {
  unsigned char* p = nullptr;
  const int n = prng_dump(&p);
  return n > 0 ? Bytes(p, p + n) : Bytes();
}

constexpr size_t kRing = 524288, kRecordStep = 524288;

// What a seeded signature leaves behind, each taken before the next draw
// could cover it: the record with its capacity in steps, the ring of user
// bytes, and the next 32 bytes drawn.
struct SignRun {
  int rc = -2;
  Bytes sm, record, ring, next;
  size_t capacity = 0;
  std::string printed;
  bool operator==(const SignRun&) const = default;
};

// sign_run signs |msg| with |sk| after seeding with |seed| on |threads|
// threads; |sign| is the call that signs.
SignRun sign_run(unsigned threads, unsigned char seed, const std::function<int(Bytes* sm)>& sign) {
  zor_set_threads(threads);
  unsigned char s[48] = {seed, 0x5a};
  prng_seed(s, sizeof s);
  prng_dump_set(1);
  const size_t before = recorded().size();
  SignRun r;
  {
    const zor_test::ReportLog log;
    r.rc = sign(&r.sm);
    r.printed = log.str();
  }
  const Bytes all = recorded();
  r.record.assign(all.begin() + static_cast<long>(before), all.end());
  unsigned char* rec = nullptr;
  prng_dump(&rec);
  r.capacity = rec ? malloc_usable_size(rec) / kRecordStep : 0;
  r.ring.resize(kRing);
  r.ring.resize(static_cast<size_t>(userrand_dump_generated(r.ring.data(), kRing)));
  r.next = draw(32);
  prng_dump_set(0);
  zor_set_threads(0);
  return r;
}

std::function<int(Bytes*)> crypto_sign_of(const Bytes& sk, const Bytes& msg) {
  return [&sk, &msg](Bytes* sm) {
    sm->assign(msg.size() + ZOR_SIGNATURE_BYTES, 0);
    unsigned long long smlen = 0;
    return crypto_sign(sm->data(), &smlen, msg.data(), msg.size(), sk.data());
  };
}

size_t attempts(const SignRun& r) {
  return (r.record.size() - 8) / 16;
}

// Whatever the thread count, a seeded signature is the one-thread
// signature with the same record, the same printed diagnostics and the same
// generator state afterwards (the next 32 bytes drawn). The three messages
// sign at the first attempt under their seeds (found by running), so the
// workers' attempts are all drawn ahead; the seed of "first attempts fail"
// keeps a winner behind failed attempts on every worker. A short run (the
// sanitized one) takes two thread counts instead of three.
TEST(ThreadedSigning, SameAsOneThread) {
  Bytes longer(100000);
  for (size_t i = 0; i < longer.size(); i++) longer[i] = static_cast<unsigned char>(i * 31 + 7);
  constexpr size_t kMany = ~size_t{0};
  struct Case {
    const char* name;
    const Bytes& sk;
    Bytes msg;
    unsigned char seed;
    size_t min_attempts, max_attempts;
    bool prints;
    int rc;  // the diagnostic key's T is singular: the self-check refuses it
  } const cases[] = {
      {"empty message", key_pair().sk, {}, 18, 1, 1, false, 0},
      {"short message", key_pair().sk, {'a', 'b', 'c'}, 3, 1, 1, false, 0},
      {"long message", key_pair().sk, longer, 13, 1, 1, false, 0},
      {"first attempts fail", key_pair().sk, {'x'}, 30, 9, kMany, false, 0},
      {"diagnostics printed", diagnostic_key(), {'d'}, 21, 2, kMany, true, -1},
  };
  const std::vector<unsigned> counts =
      zor_test::short_run() ? std::vector<unsigned>{2, 8} : std::vector<unsigned>{2, 3, 8};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SignRun one = sign_run(1, c.seed, crypto_sign_of(c.sk, c.msg));
    ASSERT_EQ(one.rc, c.rc);
    EXPECT_GE(attempts(one), c.min_attempts);
    EXPECT_LE(attempts(one), c.max_attempts);
    EXPECT_EQ(one.printed.empty(), !c.prints) << one.printed;
    if (&c.sk == &key_pair().sk) {
      Bytes m(one.sm.size());
      unsigned long long mlen = 0;
      EXPECT_EQ(
          crypto_sign_open(m.data(), &mlen, one.sm.data(), one.sm.size(), key_pair().pk.data()), 0);
    }
    for (bool piped : {true, false}) {
      rootfind_set_pipelining(piped ? RF_PIPE_ALWAYS : RF_PIPE_OFF);
      for (unsigned threads : counts) {
        SCOPED_TRACE(std::to_string(threads) + " threads, pipelined " + (piped ? "on" : "off"));
        const unsigned long before = rf_pipelined_count();
        const SignRun many = sign_run(threads, c.seed, crypto_sign_of(c.sk, c.msg));
        EXPECT_EQ(rf_pipelined_count() > before, piped);
        EXPECT_EQ(many.rc, one.rc);
        EXPECT_EQ(many.sm, one.sm);
        EXPECT_EQ(many.record.size(), one.record.size());
        EXPECT_EQ(many.record, one.record);
        EXPECT_EQ(many.printed, one.printed);
        EXPECT_EQ(many.next, one.next);
      }
    }
    rootfind_set_pipelining(RF_PIPE_AUTO);
  }
}

// With every attempt failing, the bound ends the signature at 8 threads as
// at one: no signature, exactly the bounded number of salts drawn.
TEST(ThreadedSigning, AttemptBoundFailsCleanly) {
  const Bytes sk = never_unique_key();
  const unsigned char digest[ZOR_HASH_BYTES] = {7};
  const auto sign = [&sk, &digest](Bytes* sig) {
    sig->assign(ZOR_SIGNATURE_BYTES, 0xcc);
    return zor_sign_salt_tries(sig->data(), sk.data(), digest, 3);
  };
  const SignRun one = sign_run(1, 5, sign);
  const SignRun eight = sign_run(8, 5, sign);
  EXPECT_EQ(one.rc, 0);
  EXPECT_EQ(one.record.size(), 8u + 3 * 16);
  EXPECT_EQ(one.sm, Bytes(ZOR_SIGNATURE_BYTES, 0));
  EXPECT_EQ(eight, one);
}

bool verifies(const Bytes& sm) {
  Bytes m(sm.size());
  unsigned long long mlen = 0;
  return crypto_sign_open(m.data(), &mlen, sm.data(), sm.size(), key_pair().pk.data()) == 0;
}

// Signing with workers before and after fork works on both sides; the
// explicitly seeded generator gives both the same next signature.
TEST(ThreadedSigning, SignForkSign) {
  key_pair();  // made before the seeding below
  const Bytes msg = {'f', 'o', 'r', 'k'};
  zor_set_threads(4);
  seed_drbg(31);
  Bytes sm;
  ASSERT_EQ(crypto_sign_of(key_pair().sk, msg)(&sm), 0);
  ASSERT_TRUE(verifies(sm));
  const Bytes child = in_child([&msg] {
    Bytes s;
    if (crypto_sign_of(key_pair().sk, msg)(&s) != 0 || !verifies(s)) return Bytes();
    return s;
  });
  Bytes parent;
  ASSERT_EQ(crypto_sign_of(key_pair().sk, msg)(&parent), 0);
  zor_set_threads(0);
  EXPECT_TRUE(verifies(parent));
  EXPECT_EQ(child, parent);
  EXPECT_NE(parent, sm);
}

// Two callers signing ten messages each at once, two threads apiece: every
// signature verifies and no minus, vinegar or salt value is handed out
// twice. A signature draws under the lock from its first byte to its
// rewind, so the record splits into one run of draws per signature.
TEST(ThreadedSigning, ConcurrentCallersGetDistinctDraws) {
  key_pair();  // made before the seeding below
  constexpr int kCallers = 2, kEach = 10;
  zor_set_threads(2);
  seed_drbg(41);
  prng_dump_set(1);
  const size_t before = recorded().size();
  std::vector<Bytes> sms(kCallers * kEach);
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; c++)
    callers.emplace_back([&sms, c] {
      for (int i = 0; i < kEach; i++) {
        const Bytes msg = {static_cast<unsigned char>(c), static_cast<unsigned char>(i)};
        if (crypto_sign_of(key_pair().sk, msg)(&sms[c * kEach + i]) != 0)
          sms[c * kEach + i].clear();
      }
    });
  for (auto& t : callers) t.join();
  const Bytes all = recorded();
  prng_dump_set(0);
  zor_set_threads(0);
  const Bytes rec(all.begin() + static_cast<long>(before), all.end());

  std::set<std::string> last_salts;
  for (const Bytes& sm : sms) {
    ASSERT_FALSE(sm.empty());
    EXPECT_TRUE(verifies(sm));
    last_salts.insert(std::string(sm.end() - 16, sm.end()));
  }
  ASSERT_EQ(last_salts.size(), sms.size());
  // Walk the record: minus, vinegar, then salts up to one that a signature
  // carries.
  std::set<std::string> minus, vinegar, salts;
  size_t pos = 0, signatures = 0;
  while (pos + 24 <= rec.size()) {
    minus.insert(std::string(rec.begin() + pos, rec.begin() + pos + 4));
    vinegar.insert(std::string(rec.begin() + pos + 4, rec.begin() + pos + 8));
    pos += 8;
    for (bool last = false; !last && pos + 16 <= rec.size(); pos += 16) {
      const std::string salt(rec.begin() + pos, rec.begin() + pos + 16);
      EXPECT_TRUE(salts.insert(salt).second) << "a salt drawn twice";
      last = last_salts.count(salt) != 0;
    }
    signatures++;
  }
  EXPECT_EQ(pos, rec.size());
  EXPECT_EQ(signatures, sms.size());
  EXPECT_EQ(minus.size(), sms.size());
  EXPECT_EQ(vinegar.size(), sms.size());
}

// A key whose every inversion succeeds at once: with the matrix of T
// cleared every target maps to z = 0, which the central polynomial without
// constant term solves at X = 0 (with the "!succ" diagnostic). Attempt 0
// always wins, and the workers' attempts after it are drawn ahead.
const Bytes& first_attempt_key() {
  static const Bytes sk = [] {
    Bytes k = key_pair().sk;
    std::memset(k.data() + ZOR_SK_F_VQUAD, 0, 406 * ZOR_EXT_BYTES);
    std::memset(k.data() + ZOR_SK_T_MAT, 0, 448 * 56);
    return k;
  }();
  return sk;
}

void append(Bytes* out, const Bytes& b) {
  out->insert(out->end(), b.begin(), b.end());
}

// The state of the random source after one signature (as sign_run takes
// it), from a child.
// Loads user bytes from |path|; false when that fails.
bool load_user(const std::string& path) {
  testing::internal::CaptureStdout();  // the loader's progress line
  const int rc = userrand_source_file(path.c_str());
  testing::internal::GetCapturedStdout();
  return rc == 0;
}

Bytes source_after_signing(unsigned threads, const std::string& user_file, size_t ring_prefill,
                           const std::string& reload_file, size_t record_prefill) {
  return in_child([=] {
    if (!user_file.empty()) {
      if (!load_user(user_file)) return Bytes();
      prng_select_source(PRNG_SOURCE_USER);
    }
    Bytes ring(ring_prefill);
    userrand_bytes(ring.data(), static_cast<unsigned>(ring.size()));
    // Other bytes from here on: the ring's older lap no longer matches them.
    if (!reload_file.empty() && !load_user(reload_file)) return Bytes();
    prng_dump_set(1);
    draw(record_prefill);
    const SignRun r = sign_run(threads, 51, crypto_sign_of(first_attempt_key(), {'r'}));
    Bytes out = r.sm;
    out.insert(out.end(), r.printed.begin(), r.printed.end());
    out.push_back(static_cast<unsigned char>(r.capacity));
    for (const Bytes* b : {&r.record, &r.ring, &r.next}) append(&out, *b);
    return out;
  });
}

// Salts drawn ahead and then given back leave no trace: not in the
// generator, not in the user bytes' position or ring (also where the
// draws ahead wrap around it), not in the record or its capacity (also
// where they would have grown it).
TEST(ThreadedSigning, RewindLeavesNoTraceOfDrawsAhead) {
  key_pair();
  first_attempt_key();
  char dir[] = "/tmp/zor_threads_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string user = std::string(dir) + "/user.bin", other = std::string(dir) + "/other.bin";
  for (const auto& [path, mul] : {std::pair{user, 167}, std::pair{other, 89}}) {
    Bytes content(4000);
    for (size_t i = 0; i < content.size(); i++)
      content[i] = static_cast<unsigned char>(i * mul + 13);
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), f), content.size());
    std::fclose(f);
  }
  struct Case {
    const char* name;
    std::string user_file;
    size_t ring_prefill;
    std::string reload_file;
    size_t record_prefill;
  } const cases[] = {
      {"generator, record filled to the signature's end", "", 0, "", kRecordStep - 24},
      {"user bytes", user, 0, "", 0},
      {"user bytes reloaded, ring wraps after the signature", user, kRing - 28, other, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = [&c](unsigned threads) {
      return source_after_signing(threads, c.user_file, c.ring_prefill, c.reload_file,
                                  c.record_prefill);
    };
    const Bytes one = run(1);
    ASSERT_GT(one.size(), size_t{ZOR_SIGNATURE_BYTES + 32});
    EXPECT_EQ(run(8), one);
  }
  std::remove(user.c_str());
  std::remove(other.c_str());
  rmdir(dir);
}

// Once an attempt has won, the attempts drawn after it stop at their next
// squaring. With eight workers and a seed whose first nine attempts fail,
// the workers are in every phase of their attempts when the winner is
// known, so some root findings are cut short.
TEST(ThreadedSigning, AttemptsAfterTheWinnerAreCancelled) {
  const unsigned long before = rf_cancelled_count();
  const SignRun r = sign_run(8, 30, crypto_sign_of(key_pair().sk, {'x'}));
  EXPECT_EQ(r.rc, 0);
  EXPECT_GE(attempts(r), 9u);
  EXPECT_GT(rf_cancelled_count(), before);
}

// The library generator cannot be taken back, so signing with it stays on
// one thread whatever the setting: exactly the two root findings of the
// first attempt's stages run for a key whose first attempt wins (the
// self-check then refuses the signature: that key's T is singular).
TEST(ThreadedSigning, LibraryGeneratorSignsSequentially) {
  first_attempt_key();  // made before the seeding below
  prng_select_source(PRNG_SOURCE_LIBRARY);
  zor_set_threads(8);
  const unsigned long before = rf_frobenius_count();
  Bytes sm;
  testing::internal::CaptureStdout();
  const int rc = crypto_sign_of(first_attempt_key(), {'l'})(&sm);
  testing::internal::GetCapturedStdout();
  const unsigned long roots = rf_frobenius_count() - before;
  zor_set_threads(0);
  prng_select_source(PRNG_SOURCE_DRBG);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(roots, 2u);
  Bytes sm2;
  ASSERT_EQ(crypto_sign_of(key_pair().sk, {'l'})(&sm2), 0);
  EXPECT_TRUE(verifies(sm2));
}

// ---- Thread count, cancellation, the signing program ----

unsigned affinity_default() {
  cpu_set_t set;
  EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  return std::min(8u, static_cast<unsigned>(CPU_COUNT(&set)));
}

// ZOR_THREADS counts when it is a decimal 1-256; anything else means the
// default. zor_set_threads overrides it, and 0 gives it back.
TEST(ThreadCount, EnvironmentSettingAndDefault) {
  const unsigned def = affinity_default();
  struct Case {
    const char* env;
    unsigned want;
  } const cases[] = {
      {nullptr, def}, {"1", 1},     {"8", 8},    {"256", 256},  {"007", 7},
      {"0", def},     {"257", def}, {"", def},   {"abc", def},  {" 4", def},
      {"4x", def},    {"-1", def},  {"+4", def}, {"1000", def}, {"4294967297", def},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env ? std::string("ZOR_THREADS=\"") + c.env + "\"" : "unset");
    if (c.env)
      setenv("ZOR_THREADS", c.env, 1);
    else
      unsetenv("ZOR_THREADS");
    EXPECT_EQ(zor_thread_count(), c.want);
  }
  setenv("ZOR_THREADS", "5", 1);
  zor_set_threads(3);
  EXPECT_EQ(zor_thread_count(), 3u);
  zor_set_threads(100000);
  EXPECT_EQ(zor_thread_count(), 256u);
  zor_set_threads(0);
  EXPECT_EQ(zor_thread_count(), 5u);
  unsetenv("ZOR_THREADS");
}

// The default follows the CPUs the process may run on, at most 8.
TEST(ThreadCount, DefaultFollowsAffinity) {
  const Bytes counts = in_child([] {
    Bytes out;
    cpu_set_t all;
    if (sched_getaffinity(0, sizeof all, &all) != 0) return out;
    for (int want : {1, 2, 12}) {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < want; cpu++)
        if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &set), n++;
      if (sched_setaffinity(0, sizeof set, &set) != 0) return Bytes();
      out.push_back(static_cast<unsigned char>(CPU_COUNT(&set)));
      out.push_back(static_cast<unsigned char>(zor_thread_count()));
    }
    return out;
  });
  ASSERT_EQ(counts.size(), 6u);
  for (size_t i = 0; i < counts.size(); i += 2)
    EXPECT_EQ(counts[i + 1], std::min<unsigned>(counts[i], 8)) << counts[i] << " CPUs";
}

// A raised flag stops the calling thread's root findings (no root, root 0)
// and leaves other threads' alone; cleared or absent, it changes nothing.
TEST(RootfindCancel, FlagStopsOnlyItsThread) {
  // A central-polynomial shape with random coefficients; the constant term
  // is varied until the polynomial has a unique root.
  std::mt19937_64 g(3);
  std::vector<fe> c(ZOR_CPOLY_TERMS);
  for (auto& e : c) e = random_fe(g);
  const auto* coeff = reinterpret_cast<const gf2ext448*>(c.data());
  const uint32_t* degrees = kCentralDegrees;
  constexpr unsigned kCount = ZOR_CPOLY_TERMS;
  int ok = 0;
  gf2ext448 want;
  for (int tries = 0; tries < 40 && !ok; tries++) {
    c[0][0] ^= static_cast<uint8_t>(tries + 1);
    ok = find_unique_root_sparse_poly(want, coeff, degrees, kCount);
  }
  ASSERT_EQ(ok, 1) << "no unique root among the tried constants";

  std::atomic<bool> flag{false};
  gf2ext448 root;
  rootfind_set_cancel(&flag);
  EXPECT_EQ(find_unique_root_sparse_poly(root, coeff, degrees, kCount), 1);
  EXPECT_EQ(std::memcmp(root, want, sizeof root), 0);
  flag = true;
  int other = -1;
  gf2ext448 other_root;
  std::thread([&] {
    other = find_unique_root_sparse_poly(other_root, coeff, degrees, kCount);
  }).join();
  EXPECT_EQ(other, 1) << "another thread is not cancelled by this thread's flag";
  std::memset(root, 0xee, sizeof root);
  EXPECT_EQ(find_unique_root_sparse_poly(root, coeff, degrees, kCount), 0);
  const gf2ext448 zero = {};
  EXPECT_EQ(std::memcmp(root, zero, sizeof root), 0);
  rootfind_set_cancel(nullptr);
  EXPECT_EQ(find_unique_root_sparse_poly(root, coeff, degrees, kCount), 1);
}

// A cancelled pipelined root finding stops both of its threads, whether the
// flag is up before it starts or is raised while the two run: no wait is left
// hanging, and a stopped run reports no root. Uncancelled, it finds the
// one-thread root.
TEST(RootfindCancel, PipelinedStopsBothThreads) {
  std::mt19937_64 g(4);
  std::vector<fe> c(ZOR_CPOLY_TERMS);
  for (auto& e : c) e = random_fe(g);
  const auto* coeff = reinterpret_cast<const gf2ext448*>(c.data());
  constexpr unsigned kCount = ZOR_CPOLY_TERMS;
  int ok = 0;
  gf2ext448 want;
  for (int tries = 0; tries < 40 && !ok; tries++) {
    c[0][0] ^= static_cast<uint8_t>(tries + 1);
    ok = find_unique_root_sparse_poly(want, coeff, kCentralDegrees, kCount);
  }
  ASSERT_EQ(ok, 1) << "no unique root among the tried constants";

  const gf2ext448 zero = {};
  rootfind_set_threads(2);
  std::atomic<bool> flag{true};
  rootfind_set_cancel(&flag);
  gf2ext448 root;
  std::memset(root, 0xee, sizeof root);
  EXPECT_EQ(find_unique_root_sparse_poly(root, coeff, kCentralDegrees, kCount), 0);
  EXPECT_EQ(std::memcmp(root, zero, sizeof root), 0);
  int stopped = 0;
  for (int round = 0; round < 4; round++) {
    flag = false;
    const unsigned long started = rf_frobenius_count();
    std::thread raiser([&] {
      while (rf_frobenius_count() == started) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(1 + 3 * round));
      flag = true;
    });
    std::memset(root, 0xee, sizeof root);
    ok = find_unique_root_sparse_poly(root, coeff, kCentralDegrees, kCount);
    raiser.join();
    EXPECT_EQ(std::memcmp(root, ok ? want : zero, sizeof root), 0);
    stopped += ok == 0;
  }
  EXPECT_GT(stopped, 0) << "the flag never came in time";
  rootfind_set_cancel(nullptr);
  const unsigned long piped = rf_pipelined_count();
  EXPECT_EQ(find_unique_root_sparse_poly(root, coeff, kCentralDegrees, kCount), 1);
  EXPECT_EQ(rf_pipelined_count(), piped + 1);
  EXPECT_EQ(std::memcmp(root, want, sizeof root), 0);
  rootfind_set_threads(1);
}

std::string run_output(const std::string& cmd) {
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return "";
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << cmd;
  return out;
}

// zor-sign with a seed file prints the same signature and randomness report
// on one thread and on eight.
TEST(ThreadedSigning, SeededProgramOutputIsTheSame) {
  char dir[] = "/tmp/zor_threads_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string d = dir, tools = ZOR_TOOLS_DIR;
  {
    FILE* f = std::fopen((d + "/seed").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("seed = ", f);
    for (int i = 0; i < 48; i++) std::fprintf(f, "%02x", (i * 37 + 5) & 255);
    std::fclose(f);
    f = std::fopen((d + "/msg").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("a message to sign\n", f);
    std::fclose(f);
  }
  const std::string keys = tools + "/zor-genkey " + d + "/pk " + d + "/sk " + d + "/seed";
  run_output(keys + " >/dev/null");
  const std::string sign = tools + "/zor-sign " + d + "/sk " + d + "/msg " + d + "/seed";
  const std::string one = run_output("ZOR_THREADS=1 " + sign);
  EXPECT_NE(one.find("used randomness["), std::string::npos) << one;
  EXPECT_EQ(run_output("ZOR_THREADS=8 " + sign), one);
  for (const char* f : {"/pk", "/sk", "/seed", "/msg"}) std::remove((d + f).c_str());
  rmdir(dir);
}

}  // namespace
