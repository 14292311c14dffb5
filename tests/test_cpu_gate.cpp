// The CPU baseline gate and the feature mask. Under qemu-user with CPU models
// that lack PCLMULQDQ or AVX2, every program must print the one gate line on
// standard error and nothing else, and the signature calls must return -1
// without writing; under a model with both, and natively with every optional
// feature masked, they run. ZOR_CPU_MASK is read as hexadecimal.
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
#include "params.h"
#include "temp_dir.h"

using namespace zor;

extern char** environ;

namespace {

const std::string kGateLine = "this program needs an x86-64 CPU with PCLMULQDQ and AVX2.\n";
const std::vector<std::string> kPrograms = {"zor-genkey", "zor-sign", "zor-verify", "zor-kat"};
// Emulated CPUs below the baseline: no PCLMULQDQ and no AVX; PCLMULQDQ but no
// AVX; everything but AVX2; everything but PCLMULQDQ.
const std::vector<std::string> kBelowBaseline = {"Nehalem", "Westmere", "max,-avx2",
                                                 "max,-pclmulqdq"};

struct Outcome {
  int status = -1;  // exit status, or -1 when the process did not exit normally
  std::string out, err;
};

// run executes |argv| with |env| added to the environment, standard input
// from /dev/null and both outputs captured.
Outcome run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
  const zor_test::TempDir dir("zor-cpu-gate");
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

// command is a quick run of |program|: the usage (zor-kat would otherwise
// write a full set of records into the working directory).
std::vector<std::string> command(const std::string& program) {
  std::vector<std::string> c = {ZOR_TOOLS_DIR "/" + program};
  if (program == "zor-kat") c.push_back("--help");
  return c;
}

// under_qemu prefixes |cmd| with qemu and a CPU model.
std::vector<std::string> under_qemu(const std::string& qemu_bin, const std::string& model,
                                    std::vector<std::string> cmd) {
  cmd.insert(cmd.begin(), {qemu_bin, "-cpu", model});
  return cmd;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

// CpuGate runs its cases under qemu-user, which must be installed and cannot
// map a sanitizer's shadow memory.
class CpuGate : public testing::Test {
 protected:
  void SetUp() override {
    if (kSanitized) GTEST_SKIP() << "qemu-x86_64 does not run sanitizer builds";
    qemu_bin = qemu();
    if (qemu_bin.empty()) GTEST_SKIP() << "qemu-x86_64 is not installed (scripts/deps.sh qemu)";
  }
  std::string qemu_bin;
};

TEST_F(CpuGate, ProgramsBelowTheBaselinePrintOneLine) {
  for (const std::string& model : kBelowBaseline)
    for (const std::string& program : kPrograms) {
      SCOPED_TRACE(program + " on " + model);
      const Outcome r = run(under_qemu(qemu_bin, model, command(program)));
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(r.out, "") << "nothing, not even the banner, before the gate";
      EXPECT_EQ(r.err, kGateLine);
    }
}

// ZOR_CPU_MASK cannot lift the gate either: it masks optional paths only.
TEST_F(CpuGate, MaskDoesNotLiftTheGate) {
  const Outcome r =
      run(under_qemu(qemu_bin, "Westmere", command("zor-verify")), {"ZOR_CPU_MASK=0"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, kGateLine);
}

TEST_F(CpuGate, SignatureCallsBelowTheBaselineReturnMinusOne) {
  for (const std::string& model : kBelowBaseline) {
    SCOPED_TRACE(model);
    const Outcome r = run({qemu_bin, "-cpu", model, ZOR_CPU_PROBE, "all"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "open -1 mlen 999\nkeypair -1\nsign -1 smlen 999\n");
  }
}

// Positive control: an emulated CPU with both extensions passes the gate.
// Only quick work runs there; qemu takes minutes for a key pair.
TEST_F(CpuGate, EmulatedBaselineCpuRuns) {
  const Outcome probe = run({qemu_bin, "-cpu", "max", ZOR_CPU_PROBE, "open"});
  if (probe.out == "open -1 mlen 999\n") GTEST_SKIP() << "this qemu's max model lacks AVX2";
  EXPECT_EQ(probe.out, "open -1 mlen 0\n")
      << "the call got past the gate and rejected the zero key";
  for (const std::string& program : kPrograms) {
    const Outcome r = run(under_qemu(qemu_bin, "max", command(program)));
    EXPECT_EQ(r.err.find("PCLMULQDQ"), std::string::npos) << program;
    const std::string first = program == "zor-kat" ? "Usage" : ZOR_NAME "\n";
    EXPECT_EQ(r.out.rfind(first, 0), 0u) << program << " printed " << r.out;
  }
}

// Natively, with every optional feature masked, the baseline still runs.
TEST(CpuBaseline, FullMaskKeepsTheBaseline) {
  const Outcome probe = run({ZOR_CPU_PROBE, "open"}, {"ZOR_CPU_MASK=ffffffff"});
  EXPECT_EQ(probe.out, "open -1 mlen 0\n");
  const Outcome r = run(command("zor-verify"), {"ZOR_CPU_MASK=ffffffff"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind(ZOR_NAME "\n", 0), 0u);
}

// ZOR_CPU_MASK is hexadecimal: "f" and "0x1" hide bit 0 (VPCLMULQDQ), "e" and
// "10" do not. Read as decimal, "f" would hide nothing; ignored, "1" neither.
TEST(CpuMask, EnvironmentValueIsHex) {
  unsetenv("ZOR_CPU_MASK");
  cpu_set_mask(0);
  if ((cpu_features() & CPU_VPCLMULQDQ) == 0) GTEST_SKIP() << "VPCLMULQDQ not present";
  const struct {
    const char* value;
    bool hides;
  } cases[] = {{"1", true},  {"f", true},   {"0x1", true}, {"ffffffff", true},
               {"e", false}, {"10", false}, {"0", false}};
  for (const auto& c : cases) {
    setenv("ZOR_CPU_MASK", c.value, 1);
    cpu_set_mask(0);
    EXPECT_EQ((cpu_features() & CPU_VPCLMULQDQ) == 0, c.hides) << "ZOR_CPU_MASK=" << c.value;
  }
  unsetenv("ZOR_CPU_MASK");
  cpu_set_mask(0);
  EXPECT_NE(cpu_features() & CPU_VPCLMULQDQ, 0u);
}

}  // namespace
