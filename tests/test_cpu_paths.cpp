// The programs on a CPU without any of the optional instructions, and the
// feature mask. Under qemu-user emulating a Nehalem (SSE4.2: no PCLMULQDQ,
// no AVX), a seeded key pair, signature and verification must come out byte
// for byte as the native build's, which takes its fastest path. ZOR_CPU_MASK
// is read as hexadecimal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cpu.h"
#include "temp_dir.h"

using namespace zor;

extern char** environ;

// The cases are about x86-64 CPUs; scripts/aarch64.sh compares the aarch64
// build with the native one.
#if defined(__x86_64__)
namespace {

struct Outcome {
  int status = -1;  // exit status, or -1 when the process did not exit normally
  std::string out, err;
};

// run executes |argv| with |env| added to the environment, standard
// input from /dev/null and both outputs captured.
Outcome run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
  const zor_test::TempDir dir("zor-cpu-paths");
  const std::string out = dir.path("out").string(), err = dir.path("err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  Outcome r;
  pid_t pid;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    r.err = "cannot start " + argv[0];
    return r;
  }
  int ws = 0;
  waitpid(pid, &ws, 0);
  if (WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
  r.out = zor_test::read_file(out);
  r.err = zor_test::read_file(err);
  return r;
}

// qemu returns the path of qemu-x86_64 on PATH, or "" when there is none.
std::string qemu() {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string d; std::getline(dirs, d, ':');) {
    const std::string p = d + "/qemu-x86_64";
    if (!d.empty() && access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

std::string tool(const std::string& name) {
  return ZOR_TOOLS_DIR "/" + name;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

// A fixed key seed, and a signing seed under which that key signs the
// message "abc" at the first attempt (used randomness 24, found by running
// zor-sign; the seed ...1c before took two): an emulated signature on the
// portable path is then one attempt.
const std::string kKeySeed = "=" + std::string(95, '0') + "7\n";
const std::string kSignSeed = "=" + std::string(94, '0') + "2e\n";

// Nehalem runs the programs under qemu-user on an emulated Nehalem, which
// must be installed and cannot map a sanitizer's shadow memory. The native
// key pair is made once for all cases.
class Nehalem : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new zor_test::TempDir("zor-nehalem");
    write(path("key.seed"), kKeySeed);
    write(path("sign.seed"), kSignSeed);
    write(path("msg"), "abc");
    genkey_ = new Outcome(run({tool("zor-genkey"), path("pk"), path("sk"), path("key.seed")}));
  }
  static void TearDownTestSuite() {
    delete genkey_;
    delete dir_;
  }
  void SetUp() override {
    if (kSanitized) GTEST_SKIP() << "qemu-x86_64 does not run sanitizer builds";
    qemu_bin_ = qemu();
    if (qemu_bin_.empty()) GTEST_SKIP() << "qemu-x86_64 is not installed (scripts/deps.sh qemu)";
    ASSERT_EQ(genkey_->status, 0) << genkey_->out;
  }
  static std::string path(const std::string& name) { return dir_->path(name).string(); }
  static void write(const std::string& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  // emulated runs |cmd| under qemu on a Nehalem, on one thread.
  Outcome emulated(std::vector<std::string> cmd) const {
    cmd.insert(cmd.begin(), {qemu_bin_, "-cpu", "Nehalem"});
    return run(cmd, {"ZOR_THREADS=1"});
  }
  static zor_test::TempDir* dir_;
  static Outcome* genkey_;
  std::string qemu_bin_;
};
zor_test::TempDir* Nehalem::dir_ = nullptr;
Outcome* Nehalem::genkey_ = nullptr;

TEST_F(Nehalem, SeededKeyPairIsTheNativeOne) {
  const Outcome r =
      emulated({tool("zor-genkey"), path("pk.emu"), path("sk.emu"), path("key.seed")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, genkey_->out);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(zor_test::read_file(path("pk.emu")) == zor_test::read_file(path("pk")));
  EXPECT_TRUE(zor_test::read_file(path("sk.emu")) == zor_test::read_file(path("sk")));
}

TEST_F(Nehalem, SeededSignatureAndVerificationAreTheNativeOnes) {
  const std::vector<std::string> sign = {tool("zor-sign"), path("sk"), path("msg"),
                                         path("sign.seed")};
  const Outcome native = run(sign);
  ASSERT_EQ(native.status, 0) << native.out;
  const Outcome r = emulated(sign);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, native.out);
  EXPECT_EQ(r.err, "");

  write(path("sig"), native.out);
  const std::vector<std::string> verify = {tool("zor-verify"), path("pk"), path("sig"),
                                           path("msg")};
  const Outcome want = run(verify);
  EXPECT_EQ(want.status, 0) << want.out;
  const Outcome got = emulated(verify);
  EXPECT_EQ(got.status, want.status);
  EXPECT_EQ(got.out, want.out);
  EXPECT_EQ(got.err, "");
}

// ZOR_CPU_MASK is hexadecimal; bit 3 hides PCLMULQDQ and AVX2 and with them
// every wider x86 kernel, so "8" and "ffffffff" leave nothing, "7" the
// 128-bit PCLMULQDQ path. Read as decimal, "f" would hide nothing; ignored,
// "1" neither.
TEST(CpuMask, EnvironmentValueIsHex) {
  unsetenv("ZOR_CPU_MASK");
  cpu_set_mask(0);
  const unsigned all = cpu_features();
  if ((all & CPU_VPCLMULQDQ) == 0) GTEST_SKIP() << "VPCLMULQDQ not present";
  const struct {
    const char* value;
    unsigned left;  // features left of |all|
  } cases[] = {{"1", all & ~CPU_VPCLMULQDQ},
               {"0x1", all & ~CPU_VPCLMULQDQ},
               {"7", all & CPU_PCLMUL_AVX2},
               {"f", 0},
               {"8", 0},
               {"e", 0},
               {"ffffffff", 0},
               {"6", all & ~(CPU_AVX512 | CPU_GFNI)},
               {"20", all},
               {"0", all}};
  for (const auto& c : cases) {
    setenv("ZOR_CPU_MASK", c.value, 1);
    cpu_set_mask(0);
    EXPECT_EQ(cpu_features(), c.left) << "ZOR_CPU_MASK=" << c.value;
  }
  unsetenv("ZOR_CPU_MASK");
  cpu_set_mask(0);
  EXPECT_EQ(cpu_features(), all);
}

}  // namespace
#endif  // x86-64
