// The programs run as real processes: one table of command lines, the files
// they read, and the exact standard output and exit status expected.
//
// A row names its inputs with "@name" arguments. "@missing" is a path that
// does not exist, "@dir" the run's temporary directory, "@new:name" a path in
// it that the program may create; any other "@name" is made on first use by
// the maker of that name in file_makers(). A maker writes its file and may
// ask the workspace for other files first (a key-pair maker can run a
// program with run_program and hand out both of its outputs).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "attest.h"
#include "entropy.h"
#include "params.h"
#include "short_run.h"
#include "sign.h"
#include "temp_dir.h"
#include "utils.h"
#include "zor.h"

using namespace zor;

extern char** environ;

namespace fs = std::filesystem;
using zor_test::read_file;

namespace {

using Bytes = std::vector<unsigned char>;

const std::string kBanner =
    "ZOR(2^448,D513,V28,A32,K2)\n"
    "sk size: 94757\n"
    "pk size: 5903405\n"
    "hash size: 64\n"
    "signature size: 83\n\n";

// ---------------------------------------------------------------------------
// Workspace and processes

class Workspace;
using FileMaker = std::function<void(Workspace&, const fs::path&)>;
const std::map<std::string, FileMaker>& file_makers();

// Workspace is one fresh mkdtemp directory per test process; it and only it
// is removed at the end.
class Workspace {
 public:
  const fs::path& dir() const { return tmp_.path(); }
  fs::path path(const std::string& name) const { return tmp_.path(name); }

  // get returns the file |name|, made by its maker the first time.
  fs::path get(const std::string& name) {
    const fs::path p = path(name);
    if (made_.insert(name).second) {
      const auto it = file_makers().find(name);
      if (it == file_makers().end())
        ADD_FAILURE() << "no maker for file " << name;
      else
        it->second(*this, p);
    }
    return p;
  }

  // resolve turns a row argument into a path or leaves it as it is.
  std::string resolve(const std::string& arg) {
    if (arg.empty() || arg[0] != '@') return arg;
    if (arg == "@missing") return path("missing").string();
    if (arg == "@dir") return dir().string();
    if (arg.rfind("@new:", 0) == 0) return path(arg.substr(5)).string();
    const size_t slash = arg.find('/');  // "@tree/entry": a path inside a made directory
    if (slash != std::string::npos)
      return (get(arg.substr(1, slash - 1)) / arg.substr(slash + 1)).string();
    return get(arg.substr(1)).string();
  }

 private:
  zor_test::TempDir tmp_{"zor-tools"};
  std::set<std::string> made_;
};

Workspace& workspace() {
  static Workspace ws;
  return ws;
}

enum class Output { File, DevFull, ClosedPipe, Closed };

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kToolsSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kToolsSanitized = true;
#else
constexpr bool kToolsSanitized = false;
#endif
#else
constexpr bool kToolsSanitized = false;
#endif

struct RunResult {
  int status = -1000;  // exit status, or minus the signal number
  std::string out, err;
};

// Launch holds what a run may change about the process it starts: a file
// size limit (with SIGXFSZ ignored, so that writes fail with EFBIG), the
// umask, extra environment entries, the working directory and the file on
// standard input.
struct Launch {
  rlim_t fsize_limit = 0;  // 0: the test's own limit
  rlim_t core_limit = 0;   // 0: the test's own limit
  int umask = -1;          // -1: the test's own umask
  std::vector<std::string> env;
  std::string cwd;
  std::string input;         // empty: the test's own standard input
  bool xfsz_ignored = true;  // with a size limit: SIGXFSZ ignored, or left as it is
  std::vector<int> ignored;  // signals the program inherits as ignored
};

Launch launch_umask(int mask) {
  Launch l;
  l.umask = mask;
  return l;
}
Launch launch_in(const std::string& cwd) {
  Launch l;
  l.cwd = cwd;
  return l;
}
Launch launch_input(const std::string& input) {
  Launch l;
  l.input = input;
  return l;
}
Launch launch_fsize(rlim_t limit) {
  Launch l;
  l.fsize_limit = limit;
  return l;
}
Launch launch_env(std::vector<std::string> env) {
  Launch l;
  l.env = std::move(env);
  return l;
}
// launch_ulimit_f is the shell's ulimit -f: the limit with SIGXFSZ left to
// its default action, which ends a process that writes past it.
Launch launch_ulimit_f(rlim_t blocks) {
  Launch l;
  l.fsize_limit = blocks * 1024;
  l.xfsz_ignored = false;
  return l;
}

// Child is a started program and the files its output goes to.
struct Child {
  pid_t pid = -1;
  Output output = Output::File;
  fs::path out_path, err_path;
};

// start_program starts ZOR_TOOLS_DIR/|program| with |args|, standard output
// going to a file, to /dev/full or into a pipe whose reading end is closed.
Child start_program(const std::string& program, const std::vector<std::string>& args,
                    Output output = Output::File, const Launch& launch = {}) {
  Workspace& ws = workspace();
  static int serial = 0;
  const std::string tag = std::to_string(++serial);
  Child child;
  child.output = output;
  child.out_path = ws.path("stdout." + tag);
  child.err_path = ws.path("stderr." + tag);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipe_fds[2] = {-1, -1};
  if (output == Output::Closed) {
    posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
  } else if (output == Output::ClosedPipe) {
    if (pipe(pipe_fds) != 0) std::abort();
    close(pipe_fds[0]);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  } else {
    const char* target = output == Output::DevFull ? "/dev/full" : child.out_path.c_str();
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, target, O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, child.err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!launch.input.empty())
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, launch.input.c_str(), O_RDONLY, 0);
  if (!launch.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, launch.cwd.c_str());
  // The programs must cope with a closed pipe themselves: start them with
  // the default SIGPIPE action whatever the test runner inherited.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  const std::string exe = std::string(ZOR_TOOLS_DIR) + "/" + program;
  std::vector<char*> argv = {const_cast<char*>(exe.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_strings(launch.env);
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The limit, the umask and an ignored SIGXFSZ pass to the child through
  // posix_spawn; the test process has them only for the length of the call.
  rlimit old_limit{}, old_core{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  getrlimit(RLIMIT_CORE, &old_core);
  if (launch.core_limit != 0) {
    const rlimit lim = {std::min(launch.core_limit, old_core.rlim_max), old_core.rlim_max};
    setrlimit(RLIMIT_CORE, &lim);
  }
  struct sigaction old_xfsz {};
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  if (launch.fsize_limit != 0) {
    const rlimit lim = {launch.fsize_limit, old_limit.rlim_max};
    setrlimit(RLIMIT_FSIZE, &lim);
    sigaction(SIGXFSZ, launch.xfsz_ignored ? &ign : nullptr, &old_xfsz);
  }
  std::vector<struct sigaction> old_ignored(launch.ignored.size());
  for (size_t k = 0; k < launch.ignored.size(); ++k)
    sigaction(launch.ignored[k], &ign, &old_ignored[k]);
  const mode_t old_umask = launch.umask >= 0 ? umask(static_cast<mode_t>(launch.umask)) : 0;
  const int rc = posix_spawn(&child.pid, exe.c_str(), &actions, &attr, argv.data(), envp.data());
  if (launch.umask >= 0) umask(old_umask);
  if (launch.core_limit != 0) setrlimit(RLIMIT_CORE, &old_core);
  if (launch.fsize_limit != 0) {
    setrlimit(RLIMIT_FSIZE, &old_limit);
    sigaction(SIGXFSZ, &old_xfsz, nullptr);
  }
  for (size_t k = 0; k < launch.ignored.size(); ++k)
    sigaction(launch.ignored[k], &old_ignored[k], nullptr);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (pipe_fds[1] >= 0) close(pipe_fds[1]);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << exe << ": " << strerror(rc);
    child.pid = -1;
  }
  return child;
}

// wait_program waits for |child| and collects its output. A run that is
// still going after ten minutes (a reader that never ends) is killed and
// counts as a failure.
RunResult wait_program(Child& child, int limit_s = 600) {
  RunResult r;
  if (child.pid < 0) return r;
  int wstatus = 0;
  bool done = false;
  for (int tick = 0; tick < 100 * limit_s && !done; ++tick) {
    done = waitpid(child.pid, &wstatus, WNOHANG) == child.pid;
    if (!done) usleep(10000);
  }
  if (!done) {
    kill(child.pid, SIGKILL);
    waitpid(child.pid, &wstatus, 0);
    ADD_FAILURE() << "program still running after " << limit_s << " s; killed";
  }
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -WTERMSIG(wstatus);
  if (child.output == Output::File) r.out = read_file(child.out_path);
  r.err = read_file(child.err_path);
  fs::remove(child.out_path);
  fs::remove(child.err_path);
  child.pid = -1;
  return r;
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      Output output = Output::File, const Launch& launch = {}) {
  Child child = start_program(program, args, output, launch);
  return wait_program(child);
}

// ---------------------------------------------------------------------------
// Files

std::string hex(const Bytes& v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(2 * v.size());
  for (unsigned char b : v) {
    s.push_back(kDigits[b >> 4]);
    s.push_back(kDigits[b & 15]);
  }
  return s;
}

std::string record(const std::string& label, const Bytes& v) {
  return label + " = " + hex(v);
}

void write_file(const fs::path& p, const std::string& content) {
  std::ofstream(p, std::ios::binary) << content;
}

// broken puts |sep| after every |width| characters of the hex text |h|
// (width even, so that no pair is cut).
std::string broken(const std::string& h, const std::string& sep, size_t width) {
  std::string out;
  for (size_t i = 0; i < h.size(); i += width) {
    if (i > 0) out += sep;
    out += h.substr(i, width);
  }
  return out;
}

Bytes sha512(const Bytes& in) {
  Bytes out(64);
  SHA512(in.data(), in.size(), out.data());
  return out;
}

// A full-size key of random entries that accepts signatures made here for
// two messages (forge takes the SHA-512 of the message). For each, the stage-2 tail is clear in its
// low 20 bits and the stage-1 tail has only bits 2*slot and 2*slot+1 set there: the cross term of
// those variables is 0 at the stage-2 input and 1 at the stage-1 input, so adding the stage-1
// mismatch to that entry completes the chain.
struct SyntheticKey {
  Bytes pk, msg, sig, empty_sig;
};

Bytes forge(Bytes& pk, const Bytes& msg_digest, unsigned slot, std::mt19937_64& rng) {
  auto random_bytes = [&](size_t n) {
    Bytes v(n);
    for (auto& b : v) b = static_cast<unsigned char>(rng());
    return v;
  };
  const Bytes salt = random_bytes(ZOR_SALT_BYTES);
  Bytes block = msg_digest;
  block.insert(block.end(), salt.begin(), salt.end());
  Bytes d = sha512(block);
  const Bytes next = sha512(d);
  d.insert(d.end(), next.begin(), next.begin() + 40);  // D1 || D2

  const uint64_t low_clear = ~uint64_t{0xfffff} & ((uint64_t{1} << 60) - 1);
  const uint64_t t2 = rng() & low_clear;
  const uint64_t t1 = (rng() & low_clear) | uint64_t{3} << (2 * slot);
  const Bytes sigma = random_bytes(ZOR_PUB_M_BYTES);
  auto stage = [&](const unsigned char* head, uint64_t tail) {
    Bytes x(head, head + ZOR_PUB_M_BYTES);
    for (int k = 0; k < 8; ++k) x.push_back(static_cast<unsigned char>(tail >> (8 * k)));
    Bytes y(ZOR_PUB_M_BYTES);
    zor_pubmap_eval(y.data(), pk.data(), x.data());
    return y;
  };
  Bytes head = stage(sigma.data(), t2);
  for (size_t k = 0; k < ZOR_PUB_M_BYTES; ++k) head[k] ^= d[ZOR_PUB_M_BYTES + k];
  const Bytes y1 = stage(head.data(), t1);
  const size_t i = 416 + 2 * slot, j = i + 1;
  unsigned char* entry = &pk[ZOR_PUB_M_BYTES * (ZOR_PUB_N + j * (j - 1) / 2 + i)];
  for (size_t k = 0; k < ZOR_PUB_M_BYTES; ++k) entry[k] ^= y1[k] ^ d[k];

  Bytes sig = sigma;
  const unsigned __int128 tails = (static_cast<unsigned __int128>(t1) << 60) | t2;
  for (int k = 0; k < ZOR_TAILS_BYTES; ++k)
    sig.push_back(static_cast<unsigned char>(tails >> (8 * k)));
  sig.insert(sig.end(), salt.begin(), salt.end());
  return sig;
}

const SyntheticKey& synthetic() {
  static const SyntheticKey key = [] {
    std::mt19937_64 rng(424242);
    SyntheticKey k;
    k.pk.resize(ZOR_PUBLICKEY_BYTES);
    for (auto& b : k.pk) b = static_cast<unsigned char>(rng() >> 56);
    k.pk.back() = 16;
    for (int n = 0; n < 1000; ++n) k.msg.push_back(static_cast<unsigned char>(rng()));
    k.sig = forge(k.pk, sha512(k.msg), 0, rng);
    k.empty_sig = forge(k.pk, sha512({}), 1, rng);
    return k;
  }();
  return key;
}

const std::string kPkLabel = ZOR_NAME " public key";
const std::string kSigLabel = ZOR_NAME " signature";

// sign_output is what the signing tool prints for |sig| in a seeded run.
std::string sign_output(const Bytes& sig) {
  return kBanner + record(kSigLabel, sig) + "\n" + "\n" + record("random seed[48] ", Bytes(48, 7)) +
         "\nused randomness[24] " + record("", Bytes(24, 9)) + "\n";
}

// seed_bytes is the seed 0, 1, 2, ... of |n| bytes.
Bytes seed_bytes(size_t n) {
  Bytes v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i);
  return v;
}

// sign_seed is the signing seed of the program rows: the seed 0 .. 47 (its
// signatures of msg and empty.msg take three and two attempts), or in a
// short run 48 bytes 0xa4, under which real.sk signs both at the first
// attempt (found by running zor-sign on them).
constexpr unsigned char kOneAttemptSeed = 0xa4;
Bytes sign_seed() {
  return zor_test::short_run() ? Bytes(48, kOneAttemptSeed) : seed_bytes(48);
}

// ---------------------------------------------------------------------------
// Directory fixtures for the key-file cases: entry name -> content, where
// "-> x" is a symbolic link to x, "=> x" a second hard link of the entry x
// and "|fifo" a FIFO. Each case has a directory of its own.

using Tree = std::map<std::string, std::string>;
const std::string kFifo = "|fifo";

bool links_to(const std::string& v, const char* kind) {
  return v.rfind(kind, 0) == 0;
}

void make_tree(const fs::path& dir, const Tree& tree) {
  fs::create_directory(dir);
  for (const auto& [name, v] : tree) {
    const fs::path p = dir / name;
    if (links_to(v, "-> "))
      fs::create_symlink(v.substr(3), p);
    else if (v == kFifo)
      ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
    else if (!links_to(v, "=> "))
      write_file(p, v);
  }
  for (const auto& [name, v] : tree)
    if (links_to(v, "=> ")) fs::create_hard_link(dir / v.substr(3), dir / name);
}

// tree_of reads a directory back in the same notation (hard links read as
// their content).
Tree tree_of(const fs::path& dir) {
  Tree tree;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (e.is_symlink())
      tree[name] = "-> " + fs::read_symlink(e.path()).string();
    else if (e.is_fifo())
      tree[name] = kFifo;
    else
      tree[name] = read_file(e.path());
  }
  return tree;
}

const Tree kOldPair = {{"pk", "old pk"}, {"sk", "old sk"}};

const std::map<std::string, Tree>& fixture_trees() {
  static const std::map<std::string, Tree> trees = {
      {"link.pk.d", {{"target", "victim"}, {"pk", "-> target"}}},
      {"link.sk.d", {{"target", "victim"}, {"sk", "-> target"}}},
      {"dangling.pk.d", {{"pk", "-> absent"}}},
      {"dangling.sk.d", {{"sk", "-> absent"}}},
      {"other.d", kOldPair},
      {"linked.d",
       {{"pk", "old pk"}, {"sk", "old sk"}, {"pk.link", "=> pk"}, {"sk.link", "=> sk"}}},
      {"same.d", {}},
      {"same.dot.d", {}},
      {"same.cwd.d", {}},
      {"same.hard.d", {{"a", "old"}, {"b", "=> a"}}},
      {"fsize.d", kOldPair},
      {"ulimit.d", kOldPair},
      {"shim.d", kOldPair},
      {"shim.ok.d", kOldPair},
      {"nodir.d", {{"pk", "old pk"}}},
      {"nodir.pk.d", {}},
      {"umask.d", {}},
      {"help.d", {}},
      {"unknown.d", {}},
      {"dash.d", {{"-k", "a message in a file named -k"}}},
      {"out.ok.d", {{"sig", "old signature"}}},
      {"out.umask.d", {}},
      {"out.fail.d", {{"sig", "old signature"}}},
      {"out.nomsg.d", {{"sig", "old signature"}}},
      {"out.link.d", {{"target", "victim"}, {"sig", "-> target"}}},
      {"out.dangling.d", {{"sig", "-> absent"}}},
  };
  return trees;
}

// tree_unchanged: the row left its directory fixture exactly as it was made.
std::function<void(const struct RunResult&, Workspace&)> tree_unchanged(const std::string& name) {
  return [name](const RunResult&, Workspace& ws) {
    Tree expected = fixture_trees().at(name);
    for (auto& [entry, v] : expected)
      if (links_to(v, "=> ")) v = expected.at(v.substr(3));
    EXPECT_EQ(tree_of(ws.get(name)), expected);
  };
}

// nothing_written: the row left no file at any of the |names| of its
// workspace, nor a temporary file in it.
std::function<void(const struct RunResult&, Workspace&)> nothing_written(
    std::vector<std::string> names) {
  return [names](const RunResult&, Workspace& ws) {
    for (const std::string& n : names) EXPECT_FALSE(fs::exists(ws.path(n))) << n;
    for (const auto& e : fs::directory_iterator(ws.dir()))
      EXPECT_EQ(e.path().filename().string().find(".zor-genkey-"), std::string::npos) << e.path();
  };
}

const std::map<std::string, FileMaker>& file_makers() {
  static const std::map<std::string, FileMaker> makers = [] {
    std::map<std::string, FileMaker> m = {
        {"msg",
         [](Workspace&, const fs::path& p) {
           write_file(p, std::string(synthetic().msg.begin(), synthetic().msg.end()));
         }},
        {"empty.msg", [](Workspace&, const fs::path& p) { write_file(p, ""); }},
        {"pk",
         [](Workspace&, const fs::path& p) { write_file(p, record(kPkLabel, synthetic().pk)); }},
        {"pk.short",
         [](Workspace&, const fs::path& p) {
           const Bytes& pk = synthetic().pk;
           write_file(p, record(kPkLabel, Bytes(pk.begin(), pk.end() - 1)));
         }},
        {"pk.extra",
         [](Workspace&, const fs::path& p) {
           write_file(p, record(kPkLabel, synthetic().pk) + "00ff\nmore = 0102\n");
         }},
        {"sk.size",
         [](Workspace&, const fs::path& p) {
           const Bytes& pk = synthetic().pk;
           write_file(p, record(ZOR_NAME " secret key", Bytes(pk.begin(), pk.begin() + 94757)));
         }},
        {"msg.sig",
         [](Workspace&, const fs::path& p) {
           write_file(p, record(kSigLabel, synthetic().sig) + "\n");
         }},
        {"empty.sig",
         [](Workspace&, const fs::path& p) {
           write_file(p, record(kSigLabel, synthetic().empty_sig) + "\n");
         }},
        {"msg.sign-output",
         [](Workspace&, const fs::path& p) { write_file(p, sign_output(synthetic().sig)); }},
        {"msg.sig82",
         [](Workspace&, const fs::path& p) {
           const Bytes& sig = synthetic().sig;
           write_file(p, record(kSigLabel, Bytes(sig.begin(), sig.end() - 1)) + "\n");
         }},
        {"seed",
         [](Workspace&, const fs::path& p) { write_file(p, record("seed", seed_bytes(48))); }},
        {"seed.short",
         [](Workspace&, const fs::path& p) { write_file(p, record("seed", seed_bytes(20))); }},
        {"real.pk",
         [](Workspace& ws, const fs::path& p) {
           const RunResult r =
               run_program("zor-genkey", {p.string(), ws.path("real.sk").string(), ws.get("seed")});
           ASSERT_EQ(r.status, 0) << r.out;
         }},
        {"real.sk", [](Workspace& ws, const fs::path&) { ws.get("real.pk"); }},
        {"real.sk.short",
         [](Workspace& ws, const fs::path& p) {
           std::string text = read_file(ws.get("real.sk"));
           write_file(p, text.substr(0, text.size() - 2));
         }},
        {"zero.sk",
         [](Workspace&, const fs::path& p) {
           write_file(p, record(ZOR_NAME " secret key", Bytes(ZOR_SECRETKEY_BYTES, 0)));
         }},
        {"old.sk",
         [](Workspace&, const fs::path& p) {
           write_file(p, "old");
           chmod(p.c_str(), 0644);
         }},
        // Bad and unusual inputs: each is a variant of a good file.
        {"msg.sig.upper",
         [](Workspace&, const fs::path& p) {
           std::string h = hex(synthetic().sig);
           for (char& c : h) c = static_cast<char>(toupper(c));
           write_file(p, kSigLabel + " = " + h + "\n");
         }},
        {"msg.sig.lines",  // line breaks, tabs and spaces between pairs
         [](Workspace&, const fs::path& p) {
           write_file(p, kSigLabel + " =\n" + broken(hex(synthetic().sig), "\n\t ", 40) + "\n");
         }},
        {"msg.sig.split",  // a line break inside a pair
         [](Workspace&, const fs::path& p) {
           const std::string h = hex(synthetic().sig);
           write_file(p, kSigLabel + " = " + h.substr(0, 41) + "\n" + h.substr(41) + "\n");
         }},
        {"msg.sig.crlf",
         [](Workspace&, const fs::path& p) {
           write_file(p, kSigLabel + " = " + broken(hex(synthetic().sig), "\r\n", 40) + "\r\n");
         }},
        {"msg.sig84",
         [](Workspace&, const fs::path& p) {
           write_file(p, record(kSigLabel, synthetic().sig) + "ab\n");
         }},
        {"msg.sig.noeq",
         [](Workspace&, const fs::path& p) {
           write_file(p, kSigLabel + " " + hex(synthetic().sig));
         }},
        {"msg.sig.garbage",
         [](Workspace&, const fs::path& p) {
           std::string text = record(kSigLabel, synthetic().sig);
           text[text.size() - 60] = 'g';
           write_file(p, text + "\n");
         }},
        {"msg.sig.255",  // a byte of value 255 reads as the end of the input
         [](Workspace&, const fs::path& p) {
           std::string text = record(kSigLabel, synthetic().sig);
           text.insert(text.size() - 60, 1, '\xff');
           write_file(p, text + "\n");
         }},
        {"binary",
         [](Workspace&, const fs::path& p) {
           std::string bytes;
           for (int r = 0; r < 3; ++r)
             for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
           write_file(p, bytes);
         }},
        {"pk.upper",
         [](Workspace&, const fs::path& p) {
           std::string h = hex(synthetic().pk);
           for (char& c : h) c = static_cast<char>(toupper(c));
           write_file(p, kPkLabel + " = " + h);
         }},
        {"pk.lines",
         [](Workspace&, const fs::path& p) {
           write_file(p, kPkLabel + " =\n" + broken(hex(synthetic().pk), "\n", 64));
         }},
        {"pk.crlf",
         [](Workspace&, const fs::path& p) {
           write_file(p, kPkLabel + " =\r\n" + broken(hex(synthetic().pk), "\r\n", 64));
         }},
        {"pk.noeq", [](Workspace&,
                       const fs::path& p) { write_file(p, kPkLabel + " " + hex(synthetic().pk)); }},
        {"real.sk.upper",
         [](Workspace& ws, const fs::path& p) {
           std::string text = read_file(ws.get("real.sk"));
           const size_t eq = text.find('=');
           for (size_t i = eq; i < text.size(); ++i) text[i] = static_cast<char>(toupper(text[i]));
           write_file(p, text);
         }},
        {"real.sk.long",
         [](Workspace& ws, const fs::path& p) {
           write_file(p, read_file(ws.get("real.sk")) + "00");
         }},
        {"real.sk.noeq",
         [](Workspace& ws, const fs::path& p) {
           std::string text = read_file(ws.get("real.sk"));
           text[text.find('=')] = ':';
           write_file(p, text);
         }},
        {"seed.upper",
         [](Workspace&, const fs::path& p) {
           std::string h = hex(seed_bytes(48));
           for (char& c : h) c = static_cast<char>(toupper(c));
           write_file(p, "seed = " + h);
         }},
        {"sign.seed", [](Workspace&, const fs::path& p) { write_file(p, record("seed", sign_seed())); }},
        {"sign.seed.upper",
         [](Workspace&, const fs::path& p) {
           std::string h = hex(sign_seed());
           for (char& c : h) c = static_cast<char>(toupper(c));
           write_file(p, "seed = " + h);
         }},
        {"seed.noeq",
         [](Workspace&, const fs::path& p) { write_file(p, "seed " + hex(seed_bytes(48))); }},
        {"seed.10",
         [](Workspace&, const fs::path& p) { write_file(p, record("seed", seed_bytes(10))); }},
        {"seed.47",
         [](Workspace&, const fs::path& p) { write_file(p, record("seed", seed_bytes(47))); }},
        {"unreadable",  // no read permission (root reads it all the same)
         [](Workspace&, const fs::path& p) {
           write_file(p, record(kSigLabel, synthetic().sig));
           chmod(p.c_str(), 0);
         }},
        {"msg.sig.salt",
         [](Workspace&, const fs::path& p) {
           std::string text = record(kSigLabel, synthetic().sig);
           char& digit = text[text.size() - 5];  // a salt digit
           digit = digit == '0' ? '1' : '0';
           write_file(p, text + "\n");
         }},
        {"seed.b",
         [](Workspace&, const fs::path& p) {
           Bytes seed = seed_bytes(48);
           for (auto& b : seed) b ^= 0xa5;
           write_file(p, record("seed", seed));
         }},
        {"real.sk.singular",  // the stored inverse of S with two equal rows
         [](Workspace& ws, const fs::path& p) {
           FILE* fp = fopen(ws.get("real.sk").c_str(), "r");
           ASSERT_NE(fp, nullptr);
           Bytes sk(ZOR_SECRETKEY_BYTES);
           ASSERT_EQ(byte_fget(fp, sk.data(), ZOR_SECRETKEY_BYTES), ZOR_SECRETKEY_BYTES);
           fclose(fp);
           std::copy(sk.begin(), sk.begin() + ZOR_PUB_N_BYTES, sk.begin() + ZOR_PUB_N_BYTES);
           write_file(p, record(ZOR_NAME " secret key", sk));
         }},
        // No vinegar-quadratic terms and one row left in the matrix of T:
        // half of all targets map to z = 0, where the inversion reports
        // "ret !succ but zero." and takes the root 0; the other half fail.
        {"real.sk.diagnostic",
         [](Workspace& ws, const fs::path& p) {
           FILE* fp = fopen(ws.get("real.sk").c_str(), "r");
           ASSERT_NE(fp, nullptr);
           Bytes sk(ZOR_SECRETKEY_BYTES);
           ASSERT_EQ(byte_fget(fp, sk.data(), ZOR_SECRETKEY_BYTES), ZOR_SECRETKEY_BYTES);
           fclose(fp);
           std::fill(sk.begin() + ZOR_SK_F_VQUAD, sk.begin() + ZOR_SK_BODY_BYTES, 0);
           std::fill(sk.begin() + ZOR_SK_T_MAT + ZOR_EXT_BYTES, sk.begin() + ZOR_SK_T_VEC, 0);
           write_file(p, record(ZOR_NAME " secret key", sk));
         }},
        {"nullprov.cnf",  // an OpenSSL configuration whose only provider has no digests
         [](Workspace&, const fs::path& p) {
           write_file(p,
                      "openssl_conf = openssl_init\n[openssl_init]\nproviders = provider_sect\n"
                      "[provider_sect]\nnull = null_sect\n[null_sect]\nactivate = 1\n");
         }},
    };
    for (const auto& entry : fixture_trees()) {
      const Tree tree = entry.second;
      m[entry.first] = [tree](Workspace&, const fs::path& p) { make_tree(p, tree); };
    }
    m["other.d"] = [](Workspace&, const fs::path& p) {  // both files of an unused uid
      make_tree(p, fixture_trees().at("other.d"));
      for (const char* f : {"pk", "sk"}) {
        const fs::path file = p / f;
        if (geteuid() == 0) {
          EXPECT_EQ(chown(file.c_str(), 65534, 65534), 0);
        }
        chmod(file.c_str(), 0644);
      }
    };
    return m;
  }();
  return makers;
}

// ---------------------------------------------------------------------------
// The table

enum class Match { Exact, Prefix };

struct ToolCase {
  const char* name;
  const char* program;
  std::vector<std::string> args;
  std::string out;  // standard output after the banner
  int status;       // as the shell sees it
  Output output = Output::File;
  int err_lines = 0;  // lines on standard error
  Match match = Match::Exact;
  std::function<void(const RunResult&, Workspace&)> check = nullptr;  // further checks
  bool needs_non_root = false;     // the case rests on file permissions, which root ignores
  bool needs_root = false;         // the case makes a file of another user
  bool needs_unsanitized = false;  // the case preloads a library, which a sanitizer refuses
  Launch launch = {};              // "@name" in its cwd and input is resolved
  bool banner = true;              // the output starts with the banner
};

const std::string kGenkeyUsage =
    "Usage:\n\n\tzor-genkey pk_file_name sk_file_name [random_seed_file]\n\n";
const std::string kSignUsage =
    "Usage:\n\n\tzor-sign sk_file_name file_to_be_signed [random_seed_file]\n\n";
const std::string kGenerated = "generate " ZOR_NAME " pk/sk success.\n";
const std::string kReadSeedFail = "read seed file fail.\n";

// The seed record of a seeded run, for the seed 0 .. n-1 padded with zeros.
std::string seed_report(size_t n) {
  Bytes seed = seed_bytes(n);
  seed.resize(48, 0);
  std::string report = "\n";
  report += record("random seed[48] ", seed);
  report += "\nused randomness[";
  return report;
}

// used_randomness returns N and checks that N bytes of hex follow.
long used_randomness(const std::string& out) {
  const size_t at = out.find("used randomness[");
  if (at == std::string::npos) return -1;
  const long n = std::stol(out.substr(at + 16));
  const size_t eq = out.find(" = ", at);
  const std::string digits = out.substr(eq + 3);
  EXPECT_EQ(digits.size(), static_cast<size_t>(2 * n + 1)) << "hex digits and line end";
  EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), static_cast<size_t>(2 * n));
  EXPECT_EQ(digits.back(), '\n');
  return n;
}

// key_bytes reads a key file back as the programs do.
long key_bytes(const fs::path& p) {
  FILE* fp = fopen(p.c_str(), "r");
  if (fp == nullptr) return -1;
  Bytes v(ZOR_PUBLICKEY_BYTES + 1);
  const long n = byte_fget(fp, v.data(), static_cast<unsigned>(v.size()));
  fclose(fp);
  return n;
}

// check_generated checks the key files of a genkey row and that a second
// run with the same seed writes the same files and output.
void check_generated(const RunResult& r, Workspace& ws) {
  const fs::path pk = ws.path("gen.pk"), sk = ws.path("gen.sk");
  EXPECT_EQ(key_bytes(pk), ZOR_PUBLICKEY_BYTES);
  EXPECT_EQ(key_bytes(sk), ZOR_SECRETKEY_BYTES);
  const std::string pk_text = read_file(pk), sk_text = read_file(sk);
  EXPECT_EQ(pk_text.back() != '\n' && sk_text.back() != '\n', true) << "no final line break";
  EXPECT_EQ(fs::status(sk).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  const long n = used_randomness(r.out);
  EXPECT_GT(n, 476 * 60 + 60 + 448 * 56 + 56 + 40992 - 1);
  const RunResult again = run_program(
      "zor-genkey", {ws.path("gen2.pk").string(), ws.path("gen2.sk").string(), ws.get("seed")});
  EXPECT_EQ(again.out, r.out);
  EXPECT_EQ(read_file(ws.path("gen2.pk")), pk_text);
  EXPECT_EQ(read_file(ws.path("gen2.sk")), sk_text);
}

// verifies saves a signing run's whole output and checks it with zor-verify.
void verifies(const RunResult& r, Workspace& ws, const std::string& msg) {
  const fs::path sig = ws.path("saved.sig");
  write_file(sig, r.out);
  const RunResult v =
      run_program("zor-verify", {ws.get("real.pk").string(), sig.string(), ws.get(msg).string()});
  EXPECT_EQ(v.status, 0) << v.out;
}

// check_diagnostic_lines: the diagnostic lines, then "sign() fail.", and a
// one-thread run prints the same.
void check_diagnostic_lines(const RunResult& r, Workspace& ws) {
  const std::string line = "ret !succ but zero.!!!!\n", fail = "sign() fail.\n";
  std::string rest = r.out.substr(kBanner.size());
  size_t lines = 0;
  for (; rest.rfind(line, 0) == 0; lines++) rest.erase(0, line.size());
  EXPECT_GE(lines, 1u);
  EXPECT_EQ(rest, fail);
  Launch one;
  one.env = {"ZOR_THREADS=1"};
  const RunResult again = run_program(
      "zor-sign",
      {ws.get("real.sk.diagnostic").string(), ws.get("msg").string(), ws.get("sign.seed")},
      Output::File, one);
  EXPECT_EQ(again.out, r.out);
}

// check_signed_seeded: the output verifies, draws 8 + 16 per attempt, and
// a second run prints the same.
void check_signed_seeded(const RunResult& r, Workspace& ws, const std::string& msg) {
  verifies(r, ws, msg);
  const long n = used_randomness(r.out);
  EXPECT_EQ((n - 8) % 16, 0);
  EXPECT_GE(n, 24);
  if (zor_test::short_run()) {
    EXPECT_EQ(n, 24) << "the seed of a short run signs at once";
  }
  const RunResult again = run_program(
      "zor-sign", {ws.get("real.sk").string(), ws.get(msg).string(), ws.get("sign.seed")});
  EXPECT_EQ(again.out, r.out);
}

const std::string kSigPrefix = ZOR_NAME " signature = ";

// The mode of /dev/full before any program ran.
const fs::perms kDevFullPerms = fs::status("/dev/full").permissions();

using Check = std::function<void(const RunResult&, Workspace&)>;

// same_output_as: |program| with |args| prints exactly what the row printed.
Check same_output_as(const std::string& program, const std::vector<std::string>& args) {
  return [=](const RunResult& r, Workspace& ws) {
    std::vector<std::string> resolved;
    for (const std::string& a : args) resolved.push_back(ws.resolve(a));
    EXPECT_EQ(run_program(program, resolved).out, r.out);
  };
}

const std::string kVerifyUsage =
    "Usage:\n\n\tzor-verify pk_file_name signature_file_name message_file_name\n\n";
const std::string kVerified = ZOR_NAME " verification success.\n";
const std::string kLoadKeyFail = "fail to load key file.\n";
const std::string kLoadSigFail = "fail to load signature file.\n";
const std::string kReadMsgFail = "fail to read message file.\n";

const std::string kSameFile = "public and secret key files are the same file.\n";

// check_fresh_pair: the directory |name| holds |entries| names, among them
// a complete new pk (mode |pk_mode|) and sk (0600), both of the running user.
Check check_fresh_pair(const std::string& name, unsigned pk_mode, size_t entries = 2) {
  return [=](const RunResult&, Workspace& ws) {
    const fs::path dir = ws.get(name);
    EXPECT_EQ(tree_of(dir).size(), entries) << "no temporary file left";
    for (const auto& [file, mode, size] :
         {std::tuple{"pk", pk_mode, ZOR_PUBLICKEY_BYTES}, {"sk", 0600u, ZOR_SECRETKEY_BYTES}}) {
      struct stat st;
      ASSERT_EQ(stat((dir / file).c_str(), &st), 0) << file;
      EXPECT_EQ(st.st_uid, geteuid()) << file;
      EXPECT_EQ(st.st_mode & 07777, mode) << file;
      EXPECT_EQ(key_bytes(dir / file), size) << file;
    }
  };
}

// ---------------------------------------------------------------------------
// Rows of the command-line options

const std::string kOptions = "Options:\n";
const std::string kBadOutput = "fail to write signature file.\n";

// help_lists: the option block names every option the program takes.
Check help_lists(std::vector<std::string> options) {
  return [options](const RunResult& r, Workspace&) {
    for (const std::string& o : options) EXPECT_NE(r.out.find("\n  " + o), std::string::npos) << o;
  };
}

// dir_empty: the run made nothing in the directory |name|.
Check dir_empty(const std::string& name) {
  return [name](const RunResult&, Workspace& ws) { EXPECT_TRUE(tree_of(ws.get(name)).empty()); };
}

// signature_line is the record line of a signing run's output.
std::string signature_line(const std::string& out) {
  const size_t at = out.find(kSigPrefix);
  if (at == std::string::npos) return "";
  return out.substr(at, out.find('\n', at) + 1 - at);
}

// verifies_from_stdin: the saved output of a signing run verifies with the
// message |msg| on standard input, and not with the empty message there.
void verifies_from_stdin(const RunResult& r, Workspace& ws, const std::string& msg) {
  const fs::path sig = ws.path("stdin.sig");
  write_file(sig, r.out);
  const std::vector<std::string> args = {ws.get("real.pk").string(), sig.string(), "-"};
  const RunResult ok = run_program("zor-verify", args, Output::File, launch_input(ws.get(msg)));
  EXPECT_EQ(ok.out, kBanner + kVerified);
  EXPECT_EQ(ok.status, 0);
  const RunResult bad =
      run_program("zor-verify", args, Output::File, launch_input(ws.get("empty.msg")));
  EXPECT_EQ(bad.out, kBanner + "Verification fail.\n");
}

// output_file_holds: the -o file |dir|/sig is the record line the run
// printed, with mode |mode|, alone in its directory, and it verifies.
Check output_file_holds(const std::string& dir, unsigned mode) {
  return [=](const RunResult& r, Workspace& ws) {
    const fs::path file = ws.get(dir) / "sig";
    EXPECT_EQ(read_file(file), signature_line(r.out));
    EXPECT_EQ(tree_of(ws.get(dir)).size(), 1u) << "no temporary file left";
    struct stat st;
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, mode);
    const RunResult v = run_program(
        "zor-verify", {ws.get("real.pk").string(), file.string(), ws.get("msg").string()});
    EXPECT_EQ(v.status, 0) << v.out;
    same_output_as("zor-sign", {"@real.sk", "@msg", "@seed"})(r, ws);
  };
}

const std::string kZorVersion = ZOR_VERSION;

std::vector<ToolCase> option_cases() {
  const std::string sign_help = kSignUsage + kOptions;
  return {
      {.name = "sign_help",
       .program = "zor-sign",
       .args = {"-o", "@new:help.sig", "@missing", "--help", "@missing"},
       .out = sign_help,
       .status = 0,
       .match = Match::Prefix,
       .check =
           [](const RunResult& r, Workspace& ws) {
             help_lists({"-o FILE", "-h, --help", "--version", "--"})(r, ws);
             EXPECT_FALSE(fs::exists(ws.path("help.sig"))) << "nothing written";
           }},
      {.name = "sign_h",
       .program = "zor-sign",
       .args = {"@real.sk", "@msg", "-h"},
       .out = sign_help,
       .status = 0,
       .match = Match::Prefix},
      {.name = "verify_help",
       .program = "zor-verify",
       .args = {"--help"},
       .out = kVerifyUsage + kOptions,
       .status = 0,
       .match = Match::Prefix,
       .check = help_lists({"-h, --help", "--version", "--"})},
      {.name = "verify_h_among_files",
       .program = "zor-verify",
       .args = {"@pk", "-h", "@msg.sig", "@msg"},
       .out = kVerifyUsage + kOptions,
       .status = 0,
       .match = Match::Prefix},
      // Without the options these two would be the names of the key files.
      {.name = "genkey_help_version_makes_no_files",
       .program = "zor-genkey",
       .args = {"--help", "--version"},
       .out = kGenkeyUsage + kOptions,
       .status = 0,
       .match = Match::Prefix,
       .check =
           [](const RunResult& r, Workspace& ws) {
             help_lists({"-h, --help", "--version", "--"})(r, ws);
             dir_empty("help.d")(r, ws);
           },
       .launch = launch_in("@help.d")},
      {.name = "genkey_h",
       .program = "zor-genkey",
       .args = {"-h"},
       .out = kGenkeyUsage + kOptions,
       .status = 0,
       .match = Match::Prefix},
      {.name = "sign_version",
       .program = "zor-sign",
       .args = {"--version"},
       .out = "zor-sign " + kZorVersion + "\n",
       .status = 0,
       .banner = false},
      {.name = "verify_version",
       .program = "zor-verify",
       .args = {"@pk", "@msg.sig", "@msg", "--version"},
       .out = "zor-verify " + kZorVersion + "\n",
       .status = 0,
       .banner = false},
      {.name = "genkey_version_makes_no_files",
       .program = "zor-genkey",
       .args = {"pk", "sk", "--version"},
       .out = "zor-genkey " + kZorVersion + "\n",
       .status = 0,
       .check = dir_empty("help.d"),
       .launch = launch_in("@help.d"),
       .banner = false},
      {"sign_unknown_option", "zor-sign", {"-x", "@real.sk", "@msg"}, kSignUsage, 255},
      {"sign_unknown_long_option", "zor-sign", {"@real.sk", "@msg", "--verbose"}, kSignUsage, 255},
      {"verify_unknown_option", "zor-verify", {"@pk", "@msg.sig", "@msg", "-v"}, kVerifyUsage, 255},
      {"verify_unknown_option_before_version",
       "zor-verify",
       {"--version", "--output=x"},
       kVerifyUsage,
       255},
      {.name = "genkey_unknown_option_makes_no_files",
       .program = "zor-genkey",
       .args = {"-k", "pk", "sk"},
       .out = kGenkeyUsage,
       .status = 255,
       .check = dir_empty("unknown.d"),
       .launch = launch_in("@unknown.d")},
      {"genkey_o_is_unknown", "zor-genkey", {"-o", "x", "@new:a", "@new:b"}, kGenkeyUsage, 255},
      {"sign_o_without_file", "zor-sign", {"@real.sk", "@msg", "-o"}, kSignUsage, 255},
      {"sign_o_twice",
       "zor-sign",
       {"-o", "@new:o1", "-o", "@new:o2", "@real.sk", "@msg"},
       kSignUsage,
       255},
      {"sign_o_to_stdin_name", "zor-sign", {"-o", "-", "@real.sk", "@msg"}, kSignUsage, 255},
      // "--" ends the options: what follows is a file name, dash or not.
      {.name = "sign_double_dash_before_dash_name",
       .program = "zor-sign",
       .args = {"@real.sk", "--", "-k", "@seed"},
       .out = kSigPrefix,
       .status = 0,
       .match = Match::Prefix,
       .check = same_output_as("zor-sign", {"@real.sk", "@dash.d/-k", "@seed"}),
       .launch = launch_in("@dash.d")},
      {.name = "sign_dot_slash_dash_name",
       .program = "zor-sign",
       .args = {"@real.sk", "./-k", "@seed"},
       .out = kSigPrefix,
       .status = 0,
       .match = Match::Prefix,
       .check = same_output_as("zor-sign", {"@real.sk", "@dash.d/-k", "@seed"}),
       .launch = launch_in("@dash.d")},
      {"verify_double_dash_then_help_is_a_name",
       "zor-verify",
       {"@pk", "@msg.sig", "--", "--help"},
       kReadMsgFail,
       255},
      // "-" as the message: standard input, streamed as a file is.
      {.name = "sign_message_from_stdin",
       .program = "zor-sign",
       .args = {"@real.sk", "-", "@seed"},
       .out = kSigPrefix,
       .status = 0,
       .match = Match::Prefix,
       .check =
           [](const RunResult& r, Workspace& ws) {
             same_output_as("zor-sign", {"@real.sk", "@msg", "@seed"})(r, ws);
             verifies_from_stdin(r, ws, "msg");
           },
       .launch = launch_input("@msg")},
      {.name = "sign_empty_stdin",
       .program = "zor-sign",
       .args = {"@real.sk", "-", "@seed"},
       .out = kSigPrefix,
       .status = 0,
       .match = Match::Prefix,
       .check = same_output_as("zor-sign", {"@real.sk", "@empty.msg", "@seed"}),
       .launch = launch_input("/dev/null")},
      {.name = "sign_directory_on_stdin",
       .program = "zor-sign",
       .args = {"@real.sk", "-"},
       .out = kReadMsgFail,
       .status = 255,
       .launch = launch_input("@dir")},
      {.name = "verify_message_from_stdin",
       .program = "zor-verify",
       .args = {"@pk", "@msg.sig", "-"},
       .out = kVerified,
       .status = 0,
       .launch = launch_input("@msg")},
      {.name = "verify_wrong_message_from_stdin",
       .program = "zor-verify",
       .args = {"@pk", "@msg.sig", "--", "-"},
       .out = "Verification fail.\n",
       .status = 255,
       .launch = launch_input("@empty.msg")},
      // "-" names no key, signature or seed file.
      {"sign_stdin_as_key", "zor-sign", {"-", "@msg"}, kSignUsage, 255},
      {"sign_stdin_as_seed", "zor-sign", {"@real.sk", "@msg", "-"}, kSignUsage, 255},
      {"verify_stdin_as_key", "zor-verify", {"-", "@msg.sig", "@msg"}, kVerifyUsage, 255},
      {"verify_stdin_as_signature", "zor-verify", {"@pk", "-", "@msg"}, kVerifyUsage, 255},
      {"genkey_stdin_as_key_file", "zor-genkey", {"-", "@new:b"}, kGenkeyUsage, 255},
      {"genkey_stdin_as_seed", "zor-genkey", {"@new:a", "@new:b", "-"}, kGenkeyUsage, 255},
      // -o FILE: the record line, replaced as key files are, on success only.
      {.name = "sign_output_replaces_file",
       .program = "zor-sign",
       .args = {"@real.sk", "-o", "@out.ok.d/sig", "@msg", "@seed"},
       .out = kSigPrefix,
       .status = 0,
       .match = Match::Prefix,
       .check = output_file_holds("out.ok.d", 0644),
       .launch = launch_umask(022)},
      {.name = "sign_output_narrowed_by_umask",
       .program = "zor-sign",
       .args = {"-o", "@out.umask.d/sig", "@real.sk", "@msg", "@seed"},
       .out = kSigPrefix,
       .status = 0,
       .match = Match::Prefix,
       .check = output_file_holds("out.umask.d", 0640),
       .launch = launch_umask(027)},
      {.name = "sign_output_kept_when_signing_fails",
       .program = "zor-sign",
       .args = {"-o", "@out.fail.d/sig", "@zero.sk", "@msg", "@seed"},
       .out = "sign() fail.\n",
       .status = 255,
       .check = tree_unchanged("out.fail.d")},
      {.name = "sign_output_kept_when_message_is_missing",
       .program = "zor-sign",
       .args = {"-o", "@out.nomsg.d/sig", "@real.sk", "@missing"},
       .out = kReadMsgFail,
       .status = 255,
       .check = tree_unchanged("out.nomsg.d")},
      {.name = "sign_output_symlink_refused",
       .program = "zor-sign",
       .args = {"-o", "@out.link.d/sig", "@real.sk", "@msg"},
       .out = kBadOutput,
       .status = 255,
       .check = tree_unchanged("out.link.d")},
      {.name = "sign_output_dangling_symlink_refused",
       .program = "zor-sign",
       .args = {"-o", "@out.dangling.d/sig", "@real.sk", "@msg"},
       .out = kBadOutput,
       .status = 255,
       .check = tree_unchanged("out.dangling.d")},
      {"sign_output_directory_missing",
       "zor-sign",
       {"-o", "@new:absent.d/sig", "@real.sk", "@msg"},
       kBadOutput,
       255},
      {"sign_output_is_a_directory",
       "zor-sign",
       {"-o", "@dir", "@real.sk", "@msg"},
       kBadOutput,
       255},
  };
}

const std::vector<ToolCase> kCases = {
    {"verify_no_args", "zor-verify", {}, kVerifyUsage, 255},
    {"verify_two_args", "zor-verify", {"@pk", "@msg.sig"}, kVerifyUsage, 255},
    {"verify_four_args", "zor-verify", {"@pk", "@msg.sig", "@msg", "@msg"}, kVerifyUsage, 255},
    {"verify_valid", "zor-verify", {"@pk", "@msg.sig", "@msg"}, kVerified, 0},
    {"verify_valid_empty_message", "zor-verify", {"@pk", "@empty.sig", "@empty.msg"}, kVerified, 0},
    {"verify_signing_output_as_signature",
     "zor-verify",
     {"@pk", "@msg.sign-output", "@msg"},
     kVerified,
     0},
    {"verify_key_with_extra_text", "zor-verify", {"@pk.extra", "@msg.sig", "@msg"}, kVerified, 0},
    {"verify_wrong_message",
     "zor-verify",
     {"@pk", "@msg.sig", "@empty.msg"},
     "Verification fail.\n",
     255},
    {"verify_changed_salt_digit",
     "zor-verify",
     {"@pk", "@msg.sig.salt", "@msg"},
     "Verification fail.\n",
     255},
    {"verify_missing_everything",
     "zor-verify",
     {"@missing", "@missing", "@missing"},
     "fail to open public key file.\n",
     255},
    {"verify_key_one_byte_short",
     "zor-verify",
     {"@pk.short", "@msg.sig", "@msg"},
     "fail to load key file.\n",
     255},
    {"verify_secret_key_as_public_key",
     "zor-verify",
     {"@sk.size", "@msg.sig", "@msg"},
     "fail to load key file.\n",
     255},
    {"verify_directory_as_key",
     "zor-verify",
     {"@dir", "@msg.sig", "@msg"},
     "fail to load key file.\n",
     255},
    {"verify_missing_message",
     "zor-verify",
     {"@pk", "@msg.sig", "@missing"},
     "fail to read message file.\n",
     255},
    {"verify_missing_message_and_signature",
     "zor-verify",
     {"@pk", "@missing", "@missing"},
     "fail to read message file.\n",
     255},
    {"verify_directory_as_message",
     "zor-verify",
     {"@pk", "@msg.sig", "@dir"},
     "fail to read message file.\n",
     255},
    {"verify_missing_signature",
     "zor-verify",
     {"@pk", "@missing", "@msg"},
     "fail to open signature file.\n",
     255},
    {"verify_signature_82_pairs",
     "zor-verify",
     {"@pk", "@msg.sig82", "@msg"},
     "fail to load signature file.\n",
     255},
    {"verify_directory_as_signature",
     "zor-verify",
     {"@pk", "@dir", "@msg"},
     "fail to load signature file.\n",
     255},
    {"verify_valid_to_dev_full",
     "zor-verify",
     {"@pk", "@msg.sig", "@msg"},
     "",
     255,
     Output::DevFull,
     1},
    {"verify_valid_to_closed_pipe",
     "zor-verify",
     {"@pk", "@msg.sig", "@msg"},
     "",
     255,
     Output::ClosedPipe,
     1},
    {"verify_usage_to_dev_full", "zor-verify", {}, "", 255, Output::DevFull, 1},

    // Bad and unusual input files.
    {"verify_empty_key", "zor-verify", {"@empty.msg", "@msg.sig", "@msg"}, kLoadKeyFail, 255},
    {"verify_key_without_equals",
     "zor-verify",
     {"@pk.noeq", "@msg.sig", "@msg"},
     kLoadKeyFail,
     255},
    {"verify_key_upper_case", "zor-verify", {"@pk.upper", "@msg.sig", "@msg"}, kVerified, 0},
    {"verify_key_line_broken", "zor-verify", {"@pk.lines", "@msg.sig", "@msg"}, kVerified, 0},
    {"verify_key_crlf", "zor-verify", {"@pk.crlf", "@msg.sig", "@msg"}, kLoadKeyFail, 255},
    {"verify_binary_key", "zor-verify", {"@binary", "@msg.sig", "@msg"}, kLoadKeyFail, 255},
    {"verify_unreadable_key",
     "zor-verify",
     {"@unreadable", "@msg.sig", "@msg"},
     "fail to open public key file.\n",
     255,
     Output::File,
     0,
     Match::Exact,
     nullptr,
     true},
    {"verify_empty_signature", "zor-verify", {"@pk", "@empty.msg", "@msg"}, kLoadSigFail, 255},
    {"verify_signature_upper_case", "zor-verify", {"@pk", "@msg.sig.upper", "@msg"}, kVerified, 0},
    {"verify_signature_line_broken", "zor-verify", {"@pk", "@msg.sig.lines", "@msg"}, kVerified, 0},
    {"verify_signature_pair_cut_by_line_break",
     "zor-verify",
     {"@pk", "@msg.sig.split", "@msg"},
     kLoadSigFail,
     255},
    {"verify_signature_crlf", "zor-verify", {"@pk", "@msg.sig.crlf", "@msg"}, kLoadSigFail, 255},
    {"verify_signature_84_pairs", "zor-verify", {"@pk", "@msg.sig84", "@msg"}, kVerified, 0},
    {"verify_signature_without_equals",
     "zor-verify",
     {"@pk", "@msg.sig.noeq", "@msg"},
     kLoadSigFail,
     255},
    {"verify_signature_non_hex",
     "zor-verify",
     {"@pk", "@msg.sig.garbage", "@msg"},
     kLoadSigFail,
     255},
    {"verify_signature_byte_255", "zor-verify", {"@pk", "@msg.sig.255", "@msg"}, kLoadSigFail, 255},
    {"verify_binary_signature", "zor-verify", {"@pk", "@binary", "@msg"}, kLoadSigFail, 255},
    {"verify_unreadable_signature",
     "zor-verify",
     {"@pk", "@unreadable", "@msg"},
     "fail to open signature file.\n",
     255,
     Output::File,
     0,
     Match::Exact,
     nullptr,
     true},
    {"verify_unreadable_message",
     "zor-verify",
     {"@pk", "@msg.sig", "@unreadable"},
     "fail to read message file.\n",
     255,
     Output::File,
     0,
     Match::Exact,
     nullptr,
     true},

    {"genkey_no_args", "zor-genkey", {}, kGenkeyUsage, 255},
    {"genkey_one_arg", "zor-genkey", {"@new:gen.pk"}, kGenkeyUsage, 255},
    {"genkey_four_args", "zor-genkey", {"@new:a", "@new:b", "@seed", "@seed"}, kGenkeyUsage, 255},
    {"genkey_seeded",
     "zor-genkey",
     {"@new:gen.pk", "@new:gen.sk", "@seed"},
     kGenerated + seed_report(48),
     0,
     Output::File,
     0,
     Match::Prefix,
     check_generated},
    {.name = "genkey_short_seed",
     .program = "zor-genkey",
     .args = {"@new:gen.pk", "@new:gen.sk", "@seed.short"},
     .out = kReadSeedFail,
     .status = 255,
     .check = nothing_written({"gen.pk", "gen.sk"})},
    {.name = "genkey_missing_seed",
     .program = "zor-genkey",
     .args = {"@new:gen.pk", "@new:gen.sk", "@missing"},
     .out = kReadSeedFail,
     .status = 255,
     .check = nothing_written({"gen.pk", "gen.sk"})},
    {"genkey_unseeded",
     "zor-genkey",
     {"@new:gen.pk", "@new:gen.sk"},
     kGenerated,
     0,
     Output::File,
     0,
     Match::Exact,
     [](const RunResult&, Workspace& ws) {
       EXPECT_EQ(key_bytes(ws.path("gen.pk")), ZOR_PUBLICKEY_BYTES);
       EXPECT_EQ(key_bytes(ws.path("gen.sk")), ZOR_SECRETKEY_BYTES);
     }},
    {"genkey_existing_secret_file_narrowed",
     "zor-genkey",
     {"@new:gen.pk", "@old.sk", "@seed"},
     kGenerated,
     0,
     Output::File,
     0,
     Match::Prefix,
     [](const RunResult&, Workspace& ws) {
       EXPECT_EQ(fs::status(ws.get("old.sk")).permissions() & fs::perms::all,
                 fs::perms::owner_read | fs::perms::owner_write);
       EXPECT_EQ(key_bytes(ws.get("old.sk")), ZOR_SECRETKEY_BYTES);
     }},
    {"genkey_public_key_dir_missing",
     "zor-genkey",
     {"@nodir.pk.d/missing/pk", "@nodir.pk.d/sk", "@seed"},
     "fail to open public key file.\n",
     255,
     Output::File,
     0,
     Match::Exact,
     tree_unchanged("nodir.pk.d")},  // no secret key file
    {"genkey_secret_key_dir_missing",
     "zor-genkey",
     {"@nodir.d/pk", "@nodir.d/missing/sk", "@seed"},
     "fail to open secret key file.\n",
     255,
     Output::File,
     0,
     Match::Exact,
     tree_unchanged("nodir.d")},  // the old public key stays, no new one beside it
    {"genkey_public_key_to_full_device",
     "zor-genkey",
     {"/dev/full", "@new:gen.sk", "@seed"},
     "fail to write public key file.\n",
     255},
    {"genkey_secret_key_to_full_device",
     "zor-genkey",
     {"@new:gen.pk", "/dev/full", "@seed"},
     "fail to write secret key file.\n",
     255,
     Output::File,
     0,
     Match::Exact,
     [](const RunResult&, Workspace&) {
       EXPECT_TRUE(fs::is_character_file("/dev/full"));
       EXPECT_EQ(fs::status("/dev/full").permissions(), kDevFullPerms) << "mode left as it was";
     }},

    {.name = "genkey_empty_seed",
     .program = "zor-genkey",
     .args = {"@new:e.pk", "@new:e.sk", "@empty.msg"},
     .out = kReadSeedFail,
     .status = 255,
     .check = nothing_written({"e.pk", "e.sk"})},
    {.name = "genkey_seed_without_equals",
     .program = "zor-genkey",
     .args = {"@new:e.pk", "@new:e.sk", "@seed.noeq"},
     .out = kReadSeedFail,
     .status = 255,
     .check = nothing_written({"e.pk", "e.sk"})},
    {.name = "genkey_seed_47_pairs",
     .program = "zor-genkey",
     .args = {"@new:e.pk", "@new:e.sk", "@seed.47"},
     .out = kReadSeedFail,
     .status = 255,
     .check = nothing_written({"e.pk", "e.sk"})},
    {.name = "genkey_seed_10_pairs",
     .program = "zor-genkey",
     .args = {"@new:e.pk", "@new:e.sk", "@seed.10"},
     .out = kReadSeedFail,
     .status = 255,
     .check = nothing_written({"e.pk", "e.sk"})},
    {"genkey_seed_upper_case",
     "zor-genkey",
     {"@new:u.pk", "@new:u.sk", "@seed.upper"},
     kGenerated + seed_report(48),
     0,
     Output::File,
     0,
     Match::Prefix,
     same_output_as("zor-genkey", {"@new:l.pk", "@new:l.sk", "@seed"})},
    {.name = "genkey_directory_as_seed",
     .program = "zor-genkey",
     .args = {"@new:e.pk", "@new:e.sk", "@dir"},
     .out = kReadSeedFail,
     .status = 255,
     .check = nothing_written({"e.pk", "e.sk"})},
    {.name = "genkey_unreadable_seed",
     .program = "zor-genkey",
     .args = {"@new:e.pk", "@new:e.sk", "@unreadable"},
     .out = kReadSeedFail,
     .status = 255,
     .check = nothing_written({"e.pk", "e.sk"}),
     .needs_non_root = true},
    {"genkey_directory_as_public_key",
     "zor-genkey",
     {"@dir", "@new:d.sk", "@seed"},
     "fail to open public key file.\n",
     255,
     Output::File,
     0,
     Match::Exact,
     [](const RunResult&, Workspace& ws) { EXPECT_FALSE(fs::exists(ws.path("d.sk"))); }},
    {"genkey_directory_as_secret_key",
     "zor-genkey",
     {"@new:d.pk", "@dir", "@seed"},
     "fail to open secret key file.\n",
     255,
     Output::File,
     0,
     Match::Exact,
     [](const RunResult&, Workspace& ws) { EXPECT_FALSE(fs::exists(ws.path("d.pk"))); }},
    // Standard output that cannot take the banner ends the run before any
    // key file is written.
    {"genkey_seeded_to_dev_full",
     "zor-genkey",
     {"@new:f.pk", "@new:f.sk", "@seed"},
     "",
     255,
     Output::DevFull,
     1,
     Match::Exact,
     nothing_written({"f.pk", "f.sk"})},
    {"genkey_to_dev_full",
     "zor-genkey",
     {"@new:f.pk", "@new:f.sk"},
     "",
     255,
     Output::DevFull,
     1,
     Match::Exact,
     nothing_written({"f.pk", "f.sk"})},
    {"genkey_to_closed_pipe",
     "zor-genkey",
     {"@new:f.pk", "@new:f.sk"},
     "",
     255,
     Output::ClosedPipe,
     1,
     Match::Exact,
     nothing_written({"f.pk", "f.sk"})},
    // With standard output closed the next file opened would take its
    // descriptor and the banner would land in a key file.
    {"genkey_stdout_closed",
     "zor-genkey",
     {"@new:f.pk", "@new:f.sk"},
     "",
     255,
     Output::Closed,
     1,
     Match::Exact,
     nothing_written({"f.pk", "f.sk"})},

    // Key files: replaced whole, never written through what is at the path.
    {.name = "genkey_symlink_as_public_key",
     .program = "zor-genkey",
     .args = {"@link.pk.d/pk", "@link.pk.d/sk", "@seed"},
     .out = "fail to open public key file.\n",
     .status = 255,
     .check = tree_unchanged("link.pk.d")},
    {.name = "genkey_symlink_as_secret_key",
     .program = "zor-genkey",
     .args = {"@link.sk.d/pk", "@link.sk.d/sk", "@seed"},
     .out = "fail to open secret key file.\n",
     .status = 255,
     .check = tree_unchanged("link.sk.d")},
    {.name = "genkey_dangling_symlink_as_public_key",
     .program = "zor-genkey",
     .args = {"@dangling.pk.d/pk", "@dangling.pk.d/sk", "@seed"},
     .out = "fail to open public key file.\n",
     .status = 255,
     .check = tree_unchanged("dangling.pk.d")},
    {.name = "genkey_dangling_symlink_as_secret_key",
     .program = "zor-genkey",
     .args = {"@dangling.sk.d/pk", "@dangling.sk.d/sk", "@seed"},
     .out = "fail to open secret key file.\n",
     .status = 255,
     .check = tree_unchanged("dangling.sk.d")},
    {.name = "genkey_other_users_files_replaced",
     .program = "zor-genkey",
     .args = {"@other.d/pk", "@other.d/sk", "@seed"},
     .out = kGenerated,
     .status = 0,
     .match = Match::Prefix,
     .check = check_fresh_pair("other.d", 0644),
     .needs_root = true,
     .launch = launch_umask(022)},
    {.name = "genkey_existing_files_not_written_through",
     .program = "zor-genkey",
     .args = {"@linked.d/pk", "@linked.d/sk", "@seed"},
     .out = kGenerated,
     .status = 0,
     .match = Match::Prefix,
     .check =
         [](const RunResult& r, Workspace& ws) {
           const fs::path dir = ws.get("linked.d");
           EXPECT_EQ(read_file(dir / "pk.link"), "old pk");  // another name of the old file
           EXPECT_EQ(read_file(dir / "sk.link"), "old sk");
           check_fresh_pair("linked.d", 0644, 4)(r, ws);
         },
     .launch = launch_umask(022)},
    {.name = "genkey_umask_000",
     .program = "zor-genkey",
     .args = {"@umask.d/pk", "@umask.d/sk", "@seed"},
     .out = kGenerated,
     .status = 0,
     .match = Match::Prefix,
     .check = check_fresh_pair("umask.d", 0644),
     .launch = launch_umask(0)},
    {.name = "genkey_same_file_twice",
     .program = "zor-genkey",
     .args = {"@same.d/k", "@same.d/k", "@seed"},
     .out = kSameFile,
     .status = 255,
     .check = tree_unchanged("same.d")},
    {.name = "genkey_same_file_through_dot",
     .program = "zor-genkey",
     .args = {"@same.dot.d/k", "@same.dot.d/./k", "@seed"},
     .out = kSameFile,
     .status = 255,
     .check = tree_unchanged("same.dot.d")},
    {.name = "genkey_same_file_k_and_dot_slash_k",
     .program = "zor-genkey",
     .args = {"k", "./k", "@seed"},
     .out = kSameFile,
     .status = 255,
     .check = tree_unchanged("same.cwd.d"),
     .launch = launch_in("@same.cwd.d")},
    {.name = "genkey_same_file_by_hard_link",
     .program = "zor-genkey",
     .args = {"@same.hard.d/a", "@same.hard.d/b", "@seed"},
     .out = kSameFile,
     .status = 255,
     .check = tree_unchanged("same.hard.d")},
    {.name = "genkey_file_size_limit",  // the public key's 11.8 MB do not fit in 1 MiB
     .program = "zor-genkey",
     .args = {"@fsize.d/pk", "@fsize.d/sk", "@seed"},
     .out = "fail to write public key file.\n",
     .status = 255,
     .check = tree_unchanged("fsize.d"),
     .launch = launch_fsize(1 << 20)},
    // ulimit -f 50 in the shell: SIGXFSZ keeps its default action, which the
    // program ignores while it writes, so the write fails and cleans up.
    {.name = "genkey_ulimit_f_50",
     .program = "zor-genkey",
     .args = {"@ulimit.d/pk", "@ulimit.d/sk", "@seed"},
     .out = "fail to write public key file.\n",
     .status = 255,
     .check = tree_unchanged("ulimit.d"),
     .launch = launch_ulimit_f(50)},
    // A file system without RENAME_EXCHANGE (a preloaded shim refuses it):
    // the old secret key is kept under a second name until the public key is
    // in place, so a failing rename onto the public key restores the old pair.
    {.name = "genkey_no_exchange_public_key_rename_fails",
     .program = "zor-genkey",
     .args = {"@shim.d/pk", "@shim.d/sk", "@seed"},
     .out = "fail to write public key file.\n",
     .status = 255,
     .check = tree_unchanged("shim.d"),
     .needs_unsanitized = true,
     .launch = launch_env({"LD_PRELOAD=" ZOR_RENAME_SHIM, "ZOR_SHIM_FAIL_RENAME_TO=pk"})},
    {.name = "genkey_no_exchange",
     .program = "zor-genkey",
     .args = {"@shim.ok.d/pk", "@shim.ok.d/sk", "@seed"},
     .out = kGenerated,
     .status = 0,
     .match = Match::Prefix,
     .check = check_fresh_pair("shim.ok.d", 0644),
     .needs_unsanitized = true,
     .launch = launch_env({"LD_PRELOAD=" ZOR_RENAME_SHIM})},

    // Endless input: the search for "=" gives up.
    {"verify_dev_zero_public_key",
     "zor-verify",
     {"/dev/zero", "@msg.sig", "@msg"},
     kLoadKeyFail,
     255},
    {"verify_dev_zero_signature", "zor-verify", {"@pk", "/dev/zero", "@msg"}, kLoadSigFail, 255},
    {"sign_dev_zero_secret_key", "zor-sign", {"/dev/zero", "@msg"}, kLoadKeyFail, 255},
    {.name = "genkey_dev_zero_seed",
     .program = "zor-genkey",
     .args = {"@new:z.pk", "@new:z.sk", "/dev/zero"},
     .out = kReadSeedFail,
     .status = 255,
     .check = nothing_written({"z.pk", "z.sk"})},
    {"sign_dev_zero_seed", "zor-sign", {"@real.sk", "@msg", "/dev/zero"}, kReadSeedFail, 255},

    {"sign_no_args", "zor-sign", {}, kSignUsage, 255},
    {"sign_four_args", "zor-sign", {"@real.sk", "@msg", "@seed", "@seed"}, kSignUsage, 255},
    {"sign_seeded",
     "zor-sign",
     {"@real.sk", "@msg", "@sign.seed"},
     kSigPrefix,
     0,
     Output::File,
     0,
     Match::Prefix,
     [](const RunResult& r, Workspace& ws) { check_signed_seeded(r, ws, "msg"); }},
    {"sign_seeded_empty_message",
     "zor-sign",
     {"@real.sk", "@empty.msg", "@sign.seed"},
     kSigPrefix,
     0,
     Output::File,
     0,
     Match::Prefix,
     [](const RunResult& r, Workspace& ws) { check_signed_seeded(r, ws, "empty.msg"); }},
    {"sign_unseeded",
     "zor-sign",
     {"@real.sk", "@msg"},
     kSigPrefix,
     0,
     Output::File,
     0,
     Match::Prefix,
     [](const RunResult& r, Workspace& ws) {
       EXPECT_EQ(r.out.find("used randomness"), std::string::npos);
       EXPECT_EQ(r.out.size(), kBanner.size() + kSigPrefix.size() + 166 + 1);
       verifies(r, ws, "msg");
     }},
    // A seed file that does not give 48 bytes ends the run before the key is
    // read: no signature from a seed anyone can guess.
    {"sign_short_seed_reported_first",
     "zor-sign",
     {"@missing", "@msg", "@seed.short"},
     kReadSeedFail,
     255},
    {"sign_missing_seed", "zor-sign", {"@real.sk", "@msg", "@missing"}, kReadSeedFail, 255},
    {"sign_empty_seed", "zor-sign", {"@real.sk", "@msg", "@empty.msg"}, kReadSeedFail, 255},
    {"sign_seed_10_pairs", "zor-sign", {"@real.sk", "@msg", "@seed.10"}, kReadSeedFail, 255},
    {"sign_seed_47_pairs", "zor-sign", {"@real.sk", "@msg", "@seed.47"}, kReadSeedFail, 255},
    {"sign_missing_key", "zor-sign", {"@missing", "@msg"}, "fail to open secret key file.\n", 255},
    {"sign_key_one_pair_short",
     "zor-sign",
     {"@real.sk.short", "@msg"},
     "fail to load key file.\n",
     255},
    {"sign_missing_message",
     "zor-sign",
     {"@real.sk", "@missing"},
     "fail to read message file.\n",
     255},
    {"sign_all_zero_key", "zor-sign", {"@zero.sk", "@msg", "@sign.seed"}, "sign() fail.\n", 255},
    // The self-check: a stored inverse of S that is singular has no forward
    // map, so nothing it signs is handed out.
    {"sign_singular_key",
     "zor-sign",
     {"@real.sk.singular", "@msg", "@sign.seed"},
     "sign() fail.\n",
     255},
    // The library reports its diagnostic lines through the program's hook,
    // where they always stood: before the result, in attempt order on any
    // number of threads. That key's T is singular: the self-check refuses.
    {"sign_diagnostic_lines",
     "zor-sign",
     {"@real.sk.diagnostic", "@msg", "@sign.seed"},
     "ret !succ but zero.!!!!\n",
     255,
     Output::File,
     0,
     Match::Prefix,
     check_diagnostic_lines},
    {"sign_to_full_device", "zor-sign", {"@real.sk", "@msg"}, "", 255, Output::DevFull, 1},

    {"sign_empty_key", "zor-sign", {"@empty.msg", "@msg"}, kLoadKeyFail, 255},
    {"sign_key_without_equals", "zor-sign", {"@real.sk.noeq", "@msg"}, kLoadKeyFail, 255},
    {"sign_binary_key", "zor-sign", {"@binary", "@msg"}, kLoadKeyFail, 255},
    {"sign_directory_as_key", "zor-sign", {"@dir", "@msg"}, kLoadKeyFail, 255},
    {"sign_directory_as_message", "zor-sign", {"@real.sk", "@dir"}, kReadMsgFail, 255},
    {"sign_key_upper_case",
     "zor-sign",
     {"@real.sk.upper", "@msg", "@sign.seed"},
     kSigPrefix,
     0,
     Output::File,
     0,
     Match::Prefix,
     same_output_as("zor-sign", {"@real.sk", "@msg", "@sign.seed"})},
    {"sign_key_one_pair_long",
     "zor-sign",
     {"@real.sk.long", "@msg", "@sign.seed"},
     kSigPrefix,
     0,
     Output::File,
     0,
     Match::Prefix,
     same_output_as("zor-sign", {"@real.sk", "@msg", "@sign.seed"})},
    {"sign_seed_upper_case",
     "zor-sign",
     {"@real.sk", "@msg", "@sign.seed.upper"},
     kSigPrefix,
     0,
     Output::File,
     0,
     Match::Prefix,
     same_output_as("zor-sign", {"@real.sk", "@msg", "@sign.seed"})},
    // The label is never read: a public key loads as a secret key (its first
    // 94,757 bytes). Both matrices it reads are singular, so there is no
    // forward map to check a signature with and the self-check hands out
    // nothing.
    {"sign_public_key_as_secret_key",
     "zor-sign",
     {"@real.pk", "@msg", "@sign.seed"},
     "sign() fail.\n",
     255},
    {"sign_unreadable_key",
     "zor-sign",
     {"@unreadable", "@msg"},
     "fail to open secret key file.\n",
     255,
     Output::File,
     0,
     Match::Exact,
     nullptr,
     true},
    {"sign_unreadable_message",
     "zor-sign",
     {"@real.sk", "@unreadable"},
     kReadMsgFail,
     255,
     Output::File,
     0,
     Match::Exact,
     nullptr,
     true},
};

void PrintTo(const ToolCase& c, std::ostream* os) {
  *os << c.name;
}

class ToolRun : public testing::TestWithParam<ToolCase> {};

TEST_P(ToolRun, OutputAndStatus) {
  const ToolCase& c = GetParam();
  if (c.needs_non_root && geteuid() == 0)
    GTEST_SKIP() << "root reads a file without read permission all the same";
  if (c.needs_root && geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
  if (c.needs_unsanitized && kToolsSanitized)
    GTEST_SKIP() << "a sanitizer's runtime must come first: no library can be preloaded";
  Workspace& ws = workspace();
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(ws.resolve(a));
  Launch launch = c.launch;
  if (!launch.cwd.empty()) launch.cwd = ws.resolve(launch.cwd);
  if (!launch.input.empty()) launch.input = ws.resolve(launch.input);
  const RunResult r = run_program(c.program, args, c.output, launch);

  EXPECT_EQ(r.status, c.status);
  if (c.output == Output::File) {
    const std::string expected = (c.banner ? kBanner : std::string()) + c.out;
    if (c.match == Match::Exact)
      EXPECT_EQ(r.out, expected);
    else
      EXPECT_EQ(r.out.substr(0, expected.size()), expected);
  }
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.err_lines) << r.err;
  if (c.err_lines > 0 && !r.err.empty()) {
    EXPECT_EQ(r.err.back(), '\n') << r.err;
  }
  if (c.check) c.check(r, ws);
}

INSTANTIATE_TEST_SUITE_P(Programs, ToolRun, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Options, ToolRun, testing::ValuesIn(option_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Signals and the directory lock

// wait_for_temp waits (at most two minutes) until a temporary key file
// appears in |dir|.
bool wait_for_temp(const fs::path& dir) {
  for (int tick = 0; tick < 12000; ++tick) {
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().rfind(".zor-genkey-", 0) == 0) return true;
    usleep(10000);
  }
  return false;
}

// A signal that the caller set to be ignored stays ignored: the run goes on
// and completes once the FIFO is read.
TEST(ToolsSignals, InheritedIgnoreStays) {
  Workspace& ws = workspace();
  const fs::path dir = ws.path("ignored.d");
  make_tree(dir, {{"pk", "old pk"}, {"sk", kFifo}});
  Launch launch;
  launch.ignored = {SIGINT};
  Child child = start_program("zor-genkey", {(dir / "pk").string(), (dir / "sk").string()},
                              Output::File, launch);
  ASSERT_TRUE(wait_for_temp(dir));
  kill(child.pid, SIGINT);
  const int fd = open((dir / "sk").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::string sk;
  char buf[65536];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) sk.append(buf, static_cast<size_t>(n));
  close(fd);
  const RunResult r = wait_program(child);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kBanner + kGenerated);
  EXPECT_EQ(key_bytes(dir / "pk"), ZOR_PUBLICKEY_BYTES);
  EXPECT_EQ(sk.rfind(ZOR_NAME " secret key = ", 0), 0u);
}

// The directory locked by another process (any user who can read it can
// lock it): the run waits a few seconds at most, then goes on without the
// lock. Bounded here at two minutes, far above that wait.
TEST(ToolsLock, HeldLockDoesNotBlockTheRun) {
  Workspace& ws = workspace();
  const fs::path dir = ws.path("locked.d");
  make_tree(dir, kOldPair);
  const int lock_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(lock_fd, 0);
  ASSERT_EQ(flock(lock_fd, LOCK_EX), 0);
  Child child = start_program("zor-genkey", {(dir / "pk").string(), (dir / "sk").string()});
  const RunResult r = wait_program(child, 120);
  flock(lock_fd, LOCK_UN);
  close(lock_fd);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(key_bytes(dir / "pk"), ZOR_PUBLICKEY_BYTES);
  EXPECT_EQ(key_bytes(dir / "sk"), ZOR_SECRETKEY_BYTES);
  EXPECT_EQ(tree_of(dir).size(), 2u) << "a temporary or a lock file is left";
}

// ---------------------------------------------------------------------------
// Endless blanks

// A record whose "=" is followed by blanks that never end (here a FIFO that
// the test keeps filling with spaces) does not load: each program gives up
// after 1 MiB of them, closes the file, and the writer sees the pipe close.
TEST(ToolsEndlessBlanks, RecordFailsToLoad) {
  struct Row {
    const char* program;
    std::vector<std::string> args;  // "FIFO" is the endless file
    std::string out;
  };
  const Row rows[] = {
      {"zor-verify", {"@pk", "FIFO", "@msg"}, kLoadSigFail},
      {"zor-sign", {"FIFO", "@msg"}, kLoadKeyFail},
      {"zor-genkey", {"@new:b.pk", "@new:b.sk", "FIFO"}, kReadSeedFail},
  };
  Workspace& ws = workspace();
  struct sigaction ign = {}, old = {};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, &old);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.program);
    const fs::path fifo = ws.path("blanks.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> args;
    for (const std::string& a : row.args)
      args.push_back(a == "FIFO" ? fifo.string() : ws.resolve(a));
    Child child = start_program(row.program, args);
    const int fd = open(fifo.c_str(), O_WRONLY);  // waits for the program to open it
    ASSERT_GE(fd, 0);
    const std::string spaces(1 << 16, ' ');
    bool closed = write(fd, "x =", 3) != 3 && errno == EPIPE;
    // Bounded: 1 GiB of spaces is far more than any reader may skip.
    for (int i = 0; i < (1 << 14) && !closed; ++i)
      closed = write(fd, spaces.data(), spaces.size()) < 0 && errno == EPIPE;
    close(fd);
    const RunResult r = wait_program(child);
    EXPECT_TRUE(closed) << "the program read 1 GiB of blanks";
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, kBanner + row.out);
    fs::remove(fifo);
  }
  sigaction(SIGPIPE, &old, nullptr);
  EXPECT_FALSE(fs::exists(ws.path("b.pk")));
}

// ---------------------------------------------------------------------------
// Messages hashed as a stream

// zor-sign hashes the message file in pieces of 1 MiB: for sizes on both
// sides of a piece, the empty message included, it prints the signature that
// crypto_sign makes over the whole message in memory after the same seeding,
// and zor-verify accepts it for that message and for no other.
TEST(ToolsStream, SameSignatureAsTheWholeMessage) {
  Workspace& ws = workspace();
  Bytes sk(ZOR_SECRETKEY_BYTES);
  ASSERT_EQ(byte_from_file(sk.data(), ZOR_SECRETKEY_BYTES, ws.get("real.sk").c_str()), 0);
  for (const size_t size : {size_t{0}, size_t{1}, (size_t{1} << 20) - 1, (size_t{1} << 20) + 3}) {
    SCOPED_TRACE(size);
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>(i * 131 + (i >> 12));
    const fs::path msg = ws.path("stream.msg"), sig_path = ws.path("stream.sig");
    write_file(msg, text);
    const RunResult s =
        run_program("zor-sign", {ws.get("real.sk").string(), msg.string(), ws.get("seed")});
    ASSERT_EQ(s.status, 0) << s.out;
    write_file(sig_path, s.out);
    Bytes printed(ZOR_SIGNATURE_BYTES);
    ASSERT_EQ(byte_from_file(printed.data(), ZOR_SIGNATURE_BYTES, sig_path.c_str()), 0);

    const Bytes seed = seed_bytes(48);
    prng_seed(seed.data(), static_cast<unsigned>(seed.size()));
    Bytes sm(size + ZOR_SIGNATURE_BYTES);
    unsigned long long smlen = 0;
    ASSERT_EQ(crypto_sign(sm.data(), &smlen, reinterpret_cast<const unsigned char*>(text.data()),
                          size, sk.data()),
              0);
    EXPECT_EQ(Bytes(sm.begin() + static_cast<long>(size), sm.end()), printed);

    const std::vector<std::string> args = {ws.get("real.pk").string(), sig_path.string(),
                                           msg.string()};
    EXPECT_EQ(run_program("zor-verify", args).out, kBanner + kVerified);
    text.push_back('x');
    write_file(msg, text);
    EXPECT_EQ(run_program("zor-verify", args).out, kBanner + "Verification fail.\n");
  }
}

// piped_run runs |program| with |args| through the shell, writing |input|
// to its standard input through a pipe in pieces of an odd size, and
// returns its exit status and standard output.
RunResult piped_run(const std::string& program, const std::vector<std::string>& args,
                    const std::string& input) {
  Workspace& ws = workspace();
  const fs::path out = ws.path("piped.out");
  std::string command = "exec '" + std::string(ZOR_TOOLS_DIR) + "/" + program + "'";
  for (const std::string& a : args) command += " '" + a + "'";
  command += " > '" + out.string() + "'";
  struct sigaction ign {
  }, old{};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, &old);  // a program that stops reading must not end the test
  FILE* pipe = popen(command.c_str(), "w");
  RunResult r;
  if (pipe == nullptr) {
    ADD_FAILURE() << "popen " << command;
  } else {
    for (size_t at = 0; at < input.size(); at += 4093)
      fwrite(input.data() + at, 1, std::min<size_t>(4093, input.size() - at), pipe);
    const int wstatus = pclose(pipe);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.out = read_file(out);
  }
  sigaction(SIGPIPE, &old, nullptr);
  return r;
}

// A message that arrives through a pipe (short reads, no size, no seeking)
// signs and verifies as the same bytes in a file do.
TEST(ToolsStream, MessageThroughAPipe) {
  Workspace& ws = workspace();
  std::string text((size_t{1} << 20) + 3, '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 37 + (i >> 9));
  const fs::path msg = ws.path("piped.msg"), sig = ws.path("piped.sig");
  write_file(msg, text);
  const std::string sk = ws.get("real.sk").string(), seed = ws.get("seed").string();
  const RunResult piped = piped_run("zor-sign", {sk, "-", seed}, text);
  EXPECT_EQ(piped.status, 0) << piped.out;
  EXPECT_EQ(piped.out, run_program("zor-sign", {sk, msg.string(), seed}).out);
  write_file(sig, piped.out);
  const std::vector<std::string> verify = {ws.get("real.pk").string(), sig.string(), "-"};
  EXPECT_EQ(piped_run("zor-verify", verify, text).out, kBanner + kVerified);
  EXPECT_EQ(piped_run("zor-verify", verify, text + "x").out, kBanner + "Verification fail.\n");
}

// Key files under concurrent runs and signals

// Runs with two seeds at once on the same two paths leave the pair of one
// seed or of the other, never a public key of one beside the secret key of
// the other, and no temporary file.
TEST(GenkeyFiles, ConcurrentRunsLeaveMatchingPair) {
  Workspace& ws = workspace();
  const std::vector<std::string> seeds = {ws.get("seed").string(), ws.get("seed.b").string()};
  std::vector<std::pair<std::string, std::string>> pairs;  // pk text, sk text of each seed
  for (size_t k = 0; k < seeds.size(); ++k) {
    const fs::path dir = ws.path("alone." + std::to_string(k));
    fs::create_directory(dir);
    const RunResult r =
        run_program("zor-genkey", {(dir / "pk").string(), (dir / "sk").string(), seeds[k]});
    ASSERT_EQ(r.status, 0) << r.out;
    pairs.emplace_back(read_file(dir / "pk"), read_file(dir / "sk"));
  }
  ASSERT_NE(pairs[0].first, pairs[1].first);
  for (int round = 0; round < 10; ++round) {
    const fs::path dir = ws.path("race." + std::to_string(round));
    fs::create_directory(dir);
    const std::string pk = (dir / "pk").string(), sk = (dir / "sk").string();
    std::vector<Child> runs;
    for (const std::string& seed : seeds)
      runs.push_back(start_program("zor-genkey", {pk, sk, seed}));
    for (Child& c : runs) EXPECT_EQ(wait_program(c).status, 0);
    const std::pair<std::string, std::string> got(read_file(pk), read_file(sk));
    EXPECT_TRUE(got == pairs[0] || got == pairs[1]) << "round " << round << ": a spliced pair";
    EXPECT_EQ(tree_of(dir).size(), 2u) << "round " << round;
    fs::remove_all(dir);
  }
}

// A run stopped by a signal while it holds a temporary file removes it. The secret key path is a
// FIFO, so the run waits in its open with the public key's temporary file made and the old public
// key untouched.
class GenkeyStopped : public testing::TestWithParam<int> {};

TEST_P(GenkeyStopped, RemovesTemporaryFiles) {
  const int sig = GetParam();
  Workspace& ws = workspace();
  const fs::path dir = ws.path("stopped." + std::to_string(sig));
  const Tree before = {{"pk", "old pk"}, {"sk", kFifo}};
  make_tree(dir, before);
  Child c =
      start_program("zor-genkey", {(dir / "pk").string(), (dir / "sk").string(), ws.get("seed")});
  bool temp_seen = false;
  for (int tick = 0; tick < 6000 && !temp_seen; ++tick) {  // up to a minute
    const auto entries = fs::directory_iterator(dir);
    temp_seen =
        static_cast<size_t>(std::distance(fs::begin(entries), fs::end(entries))) > before.size();
    if (!temp_seen) usleep(10000);
  }
  EXPECT_TRUE(temp_seen) << "no temporary file beside the old public key";
  kill(c.pid, sig);
  const RunResult r = wait_program(c);
  EXPECT_EQ(r.status, -sig);
  EXPECT_EQ(tree_of(dir), before);
}

// Every catchable signal whose default action ends the process.
INSTANTIATE_TEST_SUITE_P(Signals, GenkeyStopped,
                         testing::Values(SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
                                         SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// The programs that hold a secret key drop their core size limit to 0
// before they make or read one, whatever limit they were started with. Each
// run is caught at a FIFO: zor-genkey waiting to write its secret key (the
// key is made), zor-sign reading its key file.
struct SecretHolder {
  const char* name;
  const char* program;
  bool fifo_is_first_arg;  // zor-sign reads the FIFO as its key file
};

void PrintTo(const SecretHolder& h, std::ostream* os) {
  *os << h.name;
}

class KeepsSecretsIn : public testing::TestWithParam<SecretHolder> {};

// core_limit_of reads the soft core size limit of |pid| from /proc.
std::string core_limit_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Max core file size", 0) == 0) {
      std::istringstream fields(line.substr(18));
      std::string soft;
      fields >> soft;
      return soft;
    }
  return "?";
}

TEST_P(KeepsSecretsIn, NoCoreFileWhileTheKeyIsHeld) {
  rlimit core{};
  getrlimit(RLIMIT_CORE, &core);
  if (core.rlim_max == 0) GTEST_SKIP() << "the hard core size limit is already 0";
  const SecretHolder& p = GetParam();
  Workspace& ws = workspace();
  const fs::path dir = ws.path(std::string("holder.") + p.name);
  make_tree(dir, {{"fifo", kFifo}});
  const std::string fifo = (dir / "fifo").string(), other = ws.get("msg").string();
  const std::vector<std::string> args =
      p.fifo_is_first_arg
          ? std::vector<std::string>{fifo, other, ws.get("seed").string()}
          : std::vector<std::string>{(dir / "pk").string(), fifo, ws.get("seed").string()};
  Launch launch;
  launch.core_limit = 1 << 20;
  Child c = start_program(p.program, args, Output::File, launch);
  ASSERT_GT(c.pid, 0);
  // zor-sign has reached its key once a writer can open the FIFO without
  // waiting (it holds the reading end); zor-genkey has made its key once the
  // public key's temporary file is there beside the FIFO.
  bool reached = false;
  int writer = -1;
  for (int tick = 0; tick < 6000 && !reached; ++tick) {  // up to a minute
    if (p.fifo_is_first_arg) {
      writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      reached = writer >= 0;
    } else {
      const auto entries = fs::directory_iterator(dir);
      reached = std::distance(fs::begin(entries), fs::end(entries)) > 1;
    }
    if (!reached) usleep(10000);
  }
  EXPECT_TRUE(reached);
  EXPECT_EQ(core_limit_of(c.pid), "0");
  kill(c.pid, SIGKILL);
  wait_program(c);
  if (writer >= 0) close(writer);
}

INSTANTIATE_TEST_SUITE_P(Programs, KeepsSecretsIn,
                         testing::Values(SecretHolder{"genkey", "zor-genkey", false},
                                         SecretHolder{"sign", "zor-sign", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The digests use the crypto library's built-in SHA-512 calls, which need
// neither a provider nor memory: with an OpenSSL configuration whose only
// provider has no SHA-512 the digest is still right, so a valid signature
// verifies and one for another message does not.
TEST(ToolsDigest, NoDigestProviderStillDigests) {
  Workspace& ws = workspace();
  Launch launch;
  launch.env = {"OPENSSL_CONF=" + ws.get("nullprov.cnf").string()};
  const RunResult r = run_program(
      "zor-verify", {ws.get("pk").string(), ws.get("msg.sig").string(), ws.get("msg").string()},
      Output::File, launch);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, kBanner + kVerified);
  const RunResult other = run_program(
      "zor-verify", {ws.get("pk").string(), ws.get("msg.sig").string(), ws.get("pk").string()},
      Output::File, launch);
  EXPECT_EQ(other.status, 255);
  EXPECT_EQ(other.out, kBanner + "Verification fail.\n");
}

// ---------------------------------------------------------------------------
// A message of more than 4 GiB

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// mem_available_gib reads MemAvailable from /proc/meminfo (0 if unknown).
double mem_available_gib() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  double kib = 0;
  while (in >> key) {
    if (key == "MemAvailable:" && in >> kib) return kib / (1024.0 * 1024.0);
    in.ignore(1 << 10, '\n');
  }
  return 0;
}

// sha512_file hashes a file in pieces.
Bytes sha512_file(const fs::path& p) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha512(), nullptr);
  std::ifstream in(p, std::ios::binary);
  std::vector<char> buf(1 << 20);
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(in.gcount()));
  Bytes out(64);
  EVP_DigestFinal_ex(ctx.get(), out.data(), nullptr);
  return out;
}

// AddressSpaceLimit caps the address space of this process, and so of the
// programs it starts, for its lifetime.
class AddressSpaceLimit {
 public:
  explicit AddressSpaceLimit(rlim_t bytes) {
    getrlimit(RLIMIT_AS, &saved_);
    rlimit capped = saved_;
    capped.rlim_cur = std::min(bytes, saved_.rlim_max);
    ok_ = setrlimit(RLIMIT_AS, &capped) == 0;
  }
  ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &saved_); }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

// Both programs hash a message past the 32-bit length range as a stream: a
// signature forged for the digest of all its bytes verifies (a length cut to
// 32 bits would hash another message), and what zor-sign prints for it
// verifies under the real key. The programs run with their address space
// capped at 2 GiB, less than half the message, so reading it whole fails.
// The test is disabled in the ordinary run and registered on its own,
// serially (it reads the 4 GiB sparse file four times); it skips itself
// under a sanitizer.
TEST(ToolsHuge, DISABLED_MessageOver4GiB) {
  if (kSanitized) GTEST_SKIP() << "too large for a sanitized run";
  const double avail = mem_available_gib();
  if (avail < 1) GTEST_SKIP() << "needs 1 GiB of available memory, has " << avail;
  Workspace& ws = workspace();
  const fs::path msg = ws.path("huge.msg");
  const uint64_t size = (uint64_t{1} << 32) + 4097;
  {
    const int fd = open(msg.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);  // sparse: zeros
    ASSERT_EQ(pwrite(fd, "head", 4, 0), 4);
    ASSERT_EQ(pwrite(fd, "tail", 4, static_cast<off_t>(size - 4)), 4);
    close(fd);
  }
  Bytes pk = synthetic().pk;
  std::mt19937_64 rng(4096);
  const Bytes sig = forge(pk, sha512_file(msg), 2, rng);
  const fs::path pk_path = ws.path("huge.pk"), sig_path = ws.path("huge.sig");
  write_file(pk_path, record(kPkLabel, pk));
  write_file(sig_path, record(kSigLabel, sig) + "\n");
  const std::string real_sk = ws.get("real.sk").string(), real_pk = ws.get("real.pk").string();
  {
    const AddressSpaceLimit cap(rlim_t{2} << 30);
    ASSERT_TRUE(cap.ok());
    const RunResult v =
        run_program("zor-verify", {pk_path.string(), sig_path.string(), msg.string()});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, kBanner + kVerified);

    const RunResult s = run_program("zor-sign", {real_sk, msg.string()});
    ASSERT_EQ(s.status, 0) << s.out;
    write_file(sig_path, s.out);
    const RunResult v2 = run_program("zor-verify", {real_pk, sig_path.string(), msg.string()});
    EXPECT_EQ(v2.status, 0);
    EXPECT_EQ(v2.out, kBanner + kVerified);
  }
  fs::remove(msg);
}

}  // namespace
