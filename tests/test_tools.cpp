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
#include <grp.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/sha.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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

// Given: the descriptor Launch::stdout_fd (a pipe the test holds).
enum class Output { File, DevFull, ClosedPipe, Closed, Given };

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
  int stdout_fd = -1;        // with Output::Given: the program's standard output
  bool as_nobody = false;    // run as the user and group 65534 (the test runs as root)
  bool no_terminal = false;  // in a new session: no controlling terminal, no /dev/tty
  std::string fd3;           // a file open for reading on descriptor 3 ("@name" resolved)
};

Launch launch_umask(int mask) {
  Launch l;
  l.umask = mask;
  return l;
}
Launch launch_fd3(const std::string& file) {
  Launch l;
  l.fd3 = file;
  return l;
}
Launch launch_no_terminal() {
  Launch l;
  l.no_terminal = true;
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

// spawn_as_nobody starts |exe| with its standard output and error in the
// files of |child|, as the unprivileged user 65534, so that file permissions
// apply. Returns 0 or an errno value, as posix_spawn does.
int spawn_as_nobody(pid_t* pid, const std::string& exe, const Child& child, const Launch& launch,
                    const std::vector<char*>& argv, const std::vector<char*>& envp) {
  *pid = fork();
  if (*pid < 0) return errno;
  if (*pid > 0) return 0;
  const int out = open(child.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err = open(child.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0)
    _exit(126);
  if (!launch.input.empty()) {
    const int in = open(launch.input.c_str(), O_RDONLY);
    if (in < 0 || dup2(in, STDIN_FILENO) < 0) _exit(126);
  }
  if (!launch.cwd.empty() && chdir(launch.cwd.c_str()) != 0) _exit(126);
  signal(SIGPIPE, SIG_DFL);
  if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
  execve(exe.c_str(), argv.data(), envp.data());
  _exit(127);
}

// can_run_as_nobody: a child of this process can drop to the user 65534
// (not so in a container without the capability), and that user can then
// start the programs (not so in a build tree under a directory of mode 0700,
// such as one made by mktemp -d).
bool can_run_as_nobody() {
  static const bool can = [] {
    const pid_t pid = fork();
    if (pid == 0)
      _exit(setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0 &&
                    access(ZOR_TOOLS_DIR "/zor-verify", X_OK) == 0
                ? 0
                : 1);
    int wstatus = 0;
    return pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus) &&
           WEXITSTATUS(wstatus) == 0;
  }();
  return can;
}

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
  } else if (output == Output::Given) {
    posix_spawn_file_actions_adddup2(&actions, launch.stdout_fd, STDOUT_FILENO);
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
  if (!launch.fd3.empty())
    posix_spawn_file_actions_addopen(&actions, 3, launch.fd3.c_str(), O_RDONLY, 0);
  if (!launch.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, launch.cwd.c_str());
  // The programs must cope with a closed pipe themselves: start them with
  // the default SIGPIPE action whatever the test runner inherited.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(
      &attr,
      static_cast<short>(POSIX_SPAWN_SETSIGDEF | (launch.no_terminal ? POSIX_SPAWN_SETSID : 0)));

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
  const int rc = launch.as_nobody ? spawn_as_nobody(&child.pid, exe, child, launch, argv, envp)
                                  : posix_spawn(&child.pid, exe.c_str(), &actions, &attr,
                                                argv.data(), envp.data());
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

// "< name" is a copy of the workspace file name, "/dir" an empty directory.
using Tree = std::map<std::string, std::string>;
const std::string kFifo = "|fifo";
const std::string kDir = "/dir";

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
    else if (v == kDir)
      fs::create_directory(p);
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
    else if (e.is_directory())
      tree[name] = kDir;
    else
      tree[name] = read_file(e.path());
  }
  return tree;
}

const Tree kOldPair = {{"pk", "old pk"}, {"sk", "old sk"}};

const std::string kEncryptedSkLabel = ZOR_NAME " encrypted secret key";

// A directory where zor-sign runs (its working directory) with a real key,
// a message and a seed, for the -o cases: other files by case.
Tree signing_dir(Tree more) {
  more.insert({{"sk", "< real.sk"}, {"msg", "< msg"}, {"seed", "< seed"}, {"d", kDir}});
  return more;
}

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
      {"shim.links.d", kOldPair},
      {"shim.links.ok.d", kOldPair},
      {"o.inputs.d", signing_dir({})},
      {"o.unreadable.d", signing_dir({{"unreadable", "a file without read permission"}})},
      {"o.keys.d", signing_dir({{"pk.txt", "< real.pk"},
                                {"backup.sk", "< real.sk"},
                                {"enc.sk", kEncryptedSkLabel + " = 00112233"},
                                {"spaced.pk", ZOR_NAME " public key \t = 00"}})},
      {"o.sig.d", signing_dir({{"old.sig", "< msg.sig"}})},
      {"o.out.d", signing_dir({{"old.out", "< msg.sign-output"}})},
  };
  return trees;
}

// with_copies fills in the "< name" entries of |tree| from the workspace.
Tree with_copies(Tree tree, Workspace& ws) {
  for (auto& [entry, v] : tree)
    if (links_to(v, "< ")) v = read_file(ws.get(v.substr(2)));
  return tree;
}

// tree_unchanged: the row left its directory fixture exactly as it was made.
std::function<void(const struct RunResult&, Workspace&)> tree_unchanged(const std::string& name) {
  return [name](const RunResult&, Workspace& ws) {
    Tree expected = with_copies(fixture_trees().at(name), ws);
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

const std::map<std::string, FileMaker>& encrypted_makers();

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
        {"real.sk.nobody",  // a copy the unprivileged user of a run may read
         [](Workspace& ws, const fs::path& p) {
           write_file(p, read_file(ws.get("real.sk")));
           if (geteuid() == 0) {
             EXPECT_EQ(chown(p.c_str(), 65534, 65534), 0);
           }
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
    for (const auto& entry : encrypted_makers()) m[entry.first] = entry.second;
    for (const auto& entry : fixture_trees()) {
      const Tree tree = entry.second;
      m[entry.first] = [tree](Workspace& ws, const fs::path& p) {
        make_tree(p, with_copies(tree, ws));
      };
    }
    m["o.unreadable.d"] = [](Workspace& ws, const fs::path& p) {
      make_tree(p, with_copies(fixture_trees().at("o.unreadable.d"), ws));
      chmod((p / "unreadable").c_str(), 0);
    };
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
  bool needs_non_root = false;     // rests on file permissions: run as user 65534 under root
  bool needs_root = false;         // the case makes a file of another user
  bool needs_unsanitized = false;  // the case preloads a library, which a sanitizer refuses
  Launch launch = {};              // "@name" in its cwd and input is resolved
  bool banner = true;              // the output starts with the banner
  // Standard error exactly, when err_lines is 0: "{k}" stands for the k-th
  // argument as resolved, "{dir}" for the workspace.
  std::string err = "";
};

const std::string kGenkeyUsage =
    "Usage:\n\n\tzor-genkey pk_file_name sk_file_name [random_seed_file]\n\n";
const std::string kSignUsage =
    "Usage:\n\n\tzor-sign sk_file_name file_to_be_signed [random_seed_file]\n\n";
const std::string kGenerated = "generate " ZOR_NAME " pk/sk success.\n";
const std::string kReadSeedFail = "read seed file fail.\n";

// with_err is |c| with its standard error |err| (see ToolCase::err).
ToolCase with_err(ToolCase c, std::string err) {
  c.err = std::move(err);
  return c;
}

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

// banner_only_left_out: the same run without -q prints the banner and then
// exactly what the row printed.
Check banner_only_left_out(const std::string& program, const std::vector<std::string>& args) {
  return [=](const RunResult& r, Workspace& ws) {
    std::vector<std::string> resolved;
    for (const std::string& a : args) resolved.push_back(ws.resolve(a));
    EXPECT_EQ(run_program(program, resolved).out, kBanner + r.out);
  };
}

const std::string kZorVersion = ZOR_VERSION;
const std::string kFingerprintUsage =
    "Usage:\n\n\tzor-fingerprint [--passphrase-file FILE] [--] key_file_name\n\n";

// one_signing_thread_in: run in |cwd| with one signing thread (less CPU time).
Launch one_signing_thread_in(const std::string& cwd) {
  Launch l = launch_in(cwd);
  l.env = {"ZOR_THREADS=1"};
  return l;
}

const std::string kOutputIsInput = "signature file is an input file.\n";
const std::string kOutputHoldsKey = "signature file holds a key.\n";

std::vector<ToolCase> option_cases() {
  // --help shows every option in its usage line; the usage text of a failure
  // stays as it is.
  const std::string sign_help =
      "Usage:\n\n\tzor-sign [-q] [-o FILE] [--passphrase-file FILE] [--] sk_file_name "
      "file_to_be_signed [random_seed_file]\n\n" +
      kOptions;
  const std::string verify_help =
      "Usage:\n\n\tzor-verify [-q] [--fingerprint SHA256:...] [--] pk_file_name "
      "signature_file_name message_file_name\n\n" +
      kOptions;
  const std::string genkey_help =
      "Usage:\n\n\tzor-genkey [-q] [--encrypt] [--passphrase-file FILE] [--] pk_file_name "
      "sk_file_name [random_seed_file]\n\n" +
      kOptions;
  std::vector<ToolCase> cases = {
      {.name = "sign_help",
       .program = "zor-sign",
       .args = {"-o", "@new:help.sig", "@missing", "--help", "@missing"},
       .out = sign_help,
       .status = 0,
       .match = Match::Prefix,
       .check =
           [](const RunResult& r, Workspace& ws) {
             help_lists({"-o FILE", "--passphrase-file FILE", "-q, --quiet", "-h, --help",
                         "--version", "--"})(r, ws);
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
       .out = verify_help,
       .status = 0,
       .match = Match::Prefix,
       .check = help_lists(
           {"--fingerprint SHA256:...", "-q, --quiet", "-h, --help", "--version", "--"})},
      {.name = "verify_h_among_files",
       .program = "zor-verify",
       .args = {"@pk", "-h", "@msg.sig", "@msg"},
       .out = verify_help,
       .status = 0,
       .match = Match::Prefix},
      // Without the options these two would be the names of the key files.
      {.name = "genkey_help_version_makes_no_files",
       .program = "zor-genkey",
       .args = {"--help", "--version"},
       .out = genkey_help,
       .status = 0,
       .match = Match::Prefix,
       .check =
           [](const RunResult& r, Workspace& ws) {
             help_lists({"--encrypt", "--passphrase-file FILE", "-q, --quiet", "-h, --help",
                         "--version", "--"})(r, ws);
             dir_empty("help.d")(r, ws);
           },
       .launch = launch_in("@help.d")},
      {.name = "genkey_h",
       .program = "zor-genkey",
       .args = {"-h"},
       .out = genkey_help,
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
      with_err({"sign_unknown_option", "zor-sign", {"-x", "@real.sk", "@msg"}, kSignUsage, 255},
               "zor-sign: unknown option '-x'\n"),
      with_err({"sign_unknown_long_option",
                "zor-sign",
                {"@real.sk", "@msg", "--verbose"},
                kSignUsage,
                255},
               "zor-sign: unknown option '--verbose'\n"),
      with_err({"verify_unknown_option",
                "zor-verify",
                {"@pk", "@msg.sig", "@msg", "-v"},
                kVerifyUsage,
                255},
               "zor-verify: unknown option '-v'\n"),
      with_err({"verify_unknown_option_before_version",
                "zor-verify",
                {"--version", "--output=x"},
                kVerifyUsage,
                255},
               "zor-verify: unknown option '--output=x'\n"),
      {.name = "genkey_unknown_option_makes_no_files",
       .program = "zor-genkey",
       .args = {"-k", "pk", "sk"},
       .out = kGenkeyUsage,
       .status = 255,
       .check = dir_empty("unknown.d"),
       .launch = launch_in("@unknown.d"),
       .err = "zor-genkey: unknown option '-k'\n"},
      with_err(
          {"genkey_o_is_unknown", "zor-genkey", {"-o", "x", "@new:a", "@new:b"}, kGenkeyUsage, 255},
          "zor-genkey: unknown option '-o'\n"),
      with_err({"sign_o_without_file", "zor-sign", {"@real.sk", "@msg", "-o"}, kSignUsage, 255},
               "zor-sign: option '-o' needs a value\n"),
      with_err({"sign_o_twice",
                "zor-sign",
                {"-o", "@new:o1", "-o", "@new:o2", "@real.sk", "@msg"},
                kSignUsage,
                255},
               "zor-sign: option '-o' given twice\n"),
      with_err(
          {"sign_o_to_stdin_name", "zor-sign", {"-o", "-", "@real.sk", "@msg"}, kSignUsage, 255},
          "zor-sign: bad value '-' for option '-o'\n"),
      // -q leaves out the banner and nothing else.
      {.name = "verify_quiet",
       .program = "zor-verify",
       .args = {"-q", "@pk", "@msg.sig", "@msg"},
       .out = kVerified,
       .status = 0,
       .banner = false},
      {.name = "verify_quiet_missing_key",
       .program = "zor-verify",
       .args = {"@missing", "--quiet", "@msg.sig", "@msg"},
       .out = "fail to open public key file.\n",
       .status = 255,
       .banner = false,
       .err = "zor-verify: {0}: No such file or directory\n"},
      {.name = "verify_quiet_usage",
       .program = "zor-verify",
       .args = {"-q", "@pk"},
       .out = kVerifyUsage,
       .status = 255,
       .banner = false},
      {.name = "sign_quiet_seeded",
       .program = "zor-sign",
       .args = {"-q", "@real.sk", "@msg", "@seed"},
       .out = kSigPrefix,
       .status = 0,
       .match = Match::Prefix,
       .check = banner_only_left_out("zor-sign", {"@real.sk", "@msg", "@seed"}),
       .banner = false},
      {.name = "genkey_quiet_seeded",
       .program = "zor-genkey",
       .args = {"-q", "@new:q.pk", "@new:q.sk", "@seed"},
       .out = kGenerated + seed_report(48),
       .status = 0,
       .match = Match::Prefix,
       .check =
           [](const RunResult& r, Workspace& ws) {
             banner_only_left_out("zor-genkey", {"@new:q2.pk", "@new:q2.sk", "@seed"})(r, ws);
             EXPECT_EQ(read_file(ws.path("q.pk")), read_file(ws.path("q2.pk")));
           },
       .banner = false},
      // Without the banner nothing shows a closed standard output, and the
      // key file opened next would take its descriptor.
      {"genkey_quiet_stdout_closed",
       "zor-genkey",
       {"-q", "@new:f.pk", "@new:f.sk"},
       "",
       255,
       Output::Closed,
       1,
       Match::Exact,
       nothing_written({"f.pk", "f.sk"})},
      {.name = "genkey_passphrase_file_missing",
       .program = "zor-genkey",
       .args = {"--passphrase-file", "@missing", "@new:p.pk", "@new:p.sk", "@seed"},
       .out = "fail to read passphrase.\n",
       .status = 255,
       .check = nothing_written({"p.pk", "p.sk"}),
       .err = "zor-genkey: {1}: No such file or directory\n"},
      {.name = "genkey_passphrase_file_empty",
       .program = "zor-genkey",
       .args = {"@new:p.pk", "@new:p.sk", "--passphrase-file", "@empty.msg"},
       .out = "fail to read passphrase.\n",
       .status = 255,
       .check = nothing_written({"p.pk", "p.sk"}),
       .err = "zor-genkey: {3}: empty first line\n"},
      {.name = "genkey_encrypt_without_terminal",
       .program = "zor-genkey",
       .args = {"--encrypt", "@new:p.pk", "@new:p.sk"},
       .out = "fail to read passphrase.\n",
       .status = 255,
       .check = nothing_written({"p.pk", "p.sk"}),
       .launch = launch_no_terminal(),
       .err = "zor-genkey: /dev/tty: No such device or address\n"},
      {.name = "genkey_passphrase_file_twice",
       .program = "zor-genkey",
       .args = {"--passphrase-file", "@seed", "--passphrase-file", "@seed", "@new:p.pk",
                "@new:p.sk"},
       .out = kGenkeyUsage,
       .status = 255,
       .err = "zor-genkey: option '--passphrase-file' given twice\n"},
      {.name = "verify_encrypt_is_unknown",
       .program = "zor-verify",
       .args = {"--encrypt", "@pk", "@msg.sig", "@msg"},
       .out = kVerifyUsage,
       .status = 255,
       .err = "zor-verify: unknown option '--encrypt'\n"},
      // zor-fingerprint: one line, no banner.
      {.name = "fingerprint_no_file",
       .program = "zor-fingerprint",
       .args = {},
       .out = kFingerprintUsage,
       .status = 255,
       .banner = false},
      {.name = "fingerprint_two_files",
       .program = "zor-fingerprint",
       .args = {"@pk", "@pk"},
       .out = kFingerprintUsage,
       .status = 255,
       .banner = false},
      {.name = "fingerprint_unknown_option",
       .program = "zor-fingerprint",
       .args = {"-q", "@pk"},
       .out = kFingerprintUsage,
       .status = 255,
       .banner = false,
       .err = "zor-fingerprint: unknown option '-q'\n"},
      {.name = "fingerprint_help",
       .program = "zor-fingerprint",
       .args = {"--help"},
       .out = kFingerprintUsage + kOptions,
       .status = 0,
       .match = Match::Prefix,
       .check = help_lists({"--passphrase-file FILE", "-h, --help", "--version", "--"}),
       .banner = false},
      {.name = "fingerprint_version",
       .program = "zor-fingerprint",
       .args = {"--version"},
       .out = "zor-fingerprint " + kZorVersion + "\n",
       .status = 0,
       .banner = false},
      {.name = "fingerprint_missing",
       .program = "zor-fingerprint",
       .args = {"@missing"},
       .out = "fail to open public key file.\n",
       .status = 255,
       .banner = false,
       .err = "zor-fingerprint: {0}: No such file or directory\n"},
      {.name = "fingerprint_directory",
       .program = "zor-fingerprint",
       .args = {"@dir"},
       .out = kLoadKeyFail,
       .status = 255,
       .banner = false,
       .err = "zor-fingerprint: {0}: Is a directory\n"},
      {.name = "fingerprint_signature_file",
       .program = "zor-fingerprint",
       .args = {"@msg.sig"},
       .out = kLoadKeyFail,
       .status = 255,
       .banner = false,
       .err = "zor-fingerprint: {0}: holds a signature, not a public key\n"},
      {.name = "fingerprint_short_key",
       .program = "zor-fingerprint",
       .args = {"@pk.short"},
       .out = kLoadKeyFail,
       .status = 255,
       .banner = false,
       .err = "zor-fingerprint: {0}: holds 5903404 bytes, not the 5903405 of a public key\n"},
      {.name = "fingerprint_singular_secret_key",
       .program = "zor-fingerprint",
       .args = {"@zero.sk"},
       .out = kLoadKeyFail,
       .status = 255,
       .banner = false,
       .err = "zor-fingerprint: {0}: holds a secret key without a public key\n"},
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
      with_err({"verify_double_dash_then_help_is_a_name",
                "zor-verify",
                {"@pk", "@msg.sig", "--", "--help"},
                kReadMsgFail,
                255},
               "zor-verify: {3}: No such file or directory\n"),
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
       .launch = launch_input("@dir"),
       .err = "zor-sign: -: Is a directory\n"},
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
       .check = tree_unchanged("out.nomsg.d"),
       .err = "zor-sign: {3}: No such file or directory\n"},
      {.name = "sign_output_symlink_refused",
       .program = "zor-sign",
       .args = {"-o", "@out.link.d/sig", "@real.sk", "@msg"},
       .out = kBadOutput,
       .status = 255,
       .check = tree_unchanged("out.link.d"),
       .err = "zor-sign: {1}: is a symbolic link, which is never written through\n"},
      {.name = "sign_output_dangling_symlink_refused",
       .program = "zor-sign",
       .args = {"-o", "@out.dangling.d/sig", "@real.sk", "@msg"},
       .out = kBadOutput,
       .status = 255,
       .check = tree_unchanged("out.dangling.d"),
       .err = "zor-sign: {1}: is a symbolic link, which is never written through\n"},
      with_err({"sign_output_directory_missing",
                "zor-sign",
                {"-o", "@new:absent.d/sig", "@real.sk", "@msg"},
                kBadOutput,
                255},
               "zor-sign: {1}: No such file or directory\n"),
      with_err({"sign_output_is_a_directory",
                "zor-sign",
                {"-o", "@dir", "@real.sk", "@msg"},
                kBadOutput,
                255},
               "zor-sign: {1}: Is a directory\n"),
  };
  // -o onto an input of the run or a key: refused before the key is read,
  // every file as it was. Run in a directory that holds a real key, so that
  // a run that went on would sign and replace the file.
  const struct {
    const char* name;
    std::vector<std::string> args;
    const std::string& out;
    const char* dir;
    std::string input = "";
  } refused[] = {
      {"sign_o_onto_secret_key", {"-o", "sk", "sk", "msg"}, kOutputIsInput, "o.inputs.d"},
      {"sign_o_onto_secret_key_dot_slash",
       {"-o", "./sk", "sk", "msg"},
       kOutputIsInput,
       "o.inputs.d"},
      {"sign_o_onto_secret_key_dot_dot",
       {"-o", "d/../sk", "sk", "msg"},
       kOutputIsInput,
       "o.inputs.d"},
      {"sign_o_onto_message", {"-o", "msg", "sk", "msg"}, kOutputIsInput, "o.inputs.d"},
      {"sign_o_onto_message_on_stdin",
       {"-o", "msg", "sk", "-"},
       kOutputIsInput,
       "o.inputs.d",
       "@o.inputs.d/msg"},
      {"sign_o_onto_seed", {"-o", "seed", "sk", "msg", "seed"}, kOutputIsInput, "o.inputs.d"},
      {"sign_o_onto_public_key", {"-o", "pk.txt", "sk", "msg"}, kOutputHoldsKey, "o.keys.d"},
      {"sign_o_onto_other_secret_key",
       {"-o", "backup.sk", "sk", "msg"},
       kOutputHoldsKey,
       "o.keys.d"},
      {"sign_o_onto_encrypted_secret_key",
       {"-o", "enc.sk", "sk", "msg"},
       kOutputHoldsKey,
       "o.keys.d"},
      {"sign_o_onto_key_label_blanks_before_equals",
       {"-o", "spaced.pk", "sk", "msg"},
       kOutputHoldsKey,
       "o.keys.d"},
  };
  for (const auto& r : refused) {
    ToolCase c{.name = r.name,
               .program = "zor-sign",
               .args = r.args,
               .out = r.out,
               .status = 255,
               .check = tree_unchanged(r.dir),
               .launch = launch_in(std::string("@") + r.dir)};
    c.launch.input = r.input;
    cases.push_back(std::move(c));
  }
  cases.push_back({.name = "sign_o_onto_unreadable_file",
                   .program = "zor-sign",
                   .args = {"-o", "unreadable", "sk", "msg"},
                   .out = kOutputHoldsKey,
                   .status = 255,
                   .check =
                       [](const RunResult&, Workspace& ws) {
                         const fs::path f = ws.get("o.unreadable.d") / "unreadable";
                         EXPECT_EQ(fs::file_size(f), 30u);
                         EXPECT_EQ(fs::status(f).permissions(), fs::perms::none);
                         EXPECT_EQ(tree_of(ws.get("o.unreadable.d")).size(), 5u);
                       },
                   .needs_non_root = true,
                   .launch = launch_in("@o.unreadable.d")});
  // An earlier signature file, a record line or a saved standard output with
  // the banner, is replaced as any other file.
  for (const auto& [name, dir, file] :
       {std::tuple{"sign_output_replaces_signature_record", "o.sig.d", "old.sig"},
        {"sign_output_replaces_saved_output", "o.out.d", "old.out"}}) {
    const std::string d = dir, f = file;
    cases.push_back({.name = name,
                     .program = "zor-sign",
                     .args = {"-o", f, "sk", "msg", "seed"},
                     .out = kSigPrefix,
                     .status = 0,
                     .match = Match::Prefix,
                     .check =
                         [d, f](const RunResult& r, Workspace& ws) {
                           Tree expected = with_copies(fixture_trees().at(d), ws);
                           expected[f] = signature_line(r.out);
                           EXPECT_EQ(tree_of(ws.get(d)), expected);
                         },
                     .launch = one_signing_thread_in("@" + d)});
  }
  return cases;
}

// ---------------------------------------------------------------------------
// File systems seen through a preloaded shim; not rerun on the portable
// kernels (key generation is not what they test).

// A file system like FAT: no exchange, no RENAME_NOREPLACE, no hard links
// and no unnamed temporaries. Both old files are moved to backup names
// before either new one goes in: the seed's pair (the one real.pk and
// real.sk hold, which signs and verifies) replaces the old one, and a
// failing first rename onto the public key puts both old files back.
std::vector<ToolCase> file_system_cases() {
  return {
      {.name = "genkey_no_links",
       .program = "zor-genkey",
       .args = {"@shim.links.ok.d/pk", "@shim.links.ok.d/sk", "@seed"},
       .out = kGenerated,
       .status = 0,
       .match = Match::Prefix,
       .check =
           [](const RunResult& r, Workspace& ws) {
             check_fresh_pair("shim.links.ok.d", 0644)(r, ws);
             const fs::path dir = ws.get("shim.links.ok.d");
             EXPECT_TRUE(read_file(dir / "pk") == read_file(ws.get("real.pk")));
             EXPECT_TRUE(read_file(dir / "sk") == read_file(ws.get("real.sk")));
           },
       .needs_unsanitized = true,
       .launch = launch_env({"LD_PRELOAD=" ZOR_RENAME_SHIM, "ZOR_SHIM_NO_LINKS=1"})},
      {.name = "genkey_no_links_public_key_rename_fails",
       .program = "zor-genkey",
       .args = {"@shim.links.d/pk", "@shim.links.d/sk", "@seed"},
       .out = "fail to write public key file.\n",
       .status = 255,
       .check = tree_unchanged("shim.links.d"),
       .needs_unsanitized = true,
       .launch = launch_env(
           {"LD_PRELOAD=" ZOR_RENAME_SHIM, "ZOR_SHIM_NO_LINKS=1", "ZOR_SHIM_FAIL_RENAME_TO=pk"}),
       .err = "zor-genkey: {0}: Input/output error\n"},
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
    with_err({"verify_missing_everything",
              "zor-verify",
              {"@missing", "@missing", "@missing"},
              "fail to open public key file.\n",
              255},
             "zor-verify: {0}: No such file or directory\n"),
    with_err({"verify_key_one_byte_short",
              "zor-verify",
              {"@pk.short", "@msg.sig", "@msg"},
              "fail to load key file.\n",
              255},
             "zor-verify: {0}: holds 5903404 bytes, not the 5903405 of a public key\n"),
    with_err({"verify_secret_key_as_public_key",
              "zor-verify",
              {"@sk.size", "@msg.sig", "@msg"},
              "fail to load key file.\n",
              255},
             "zor-verify: {0}: holds a secret key, not a public key\n"),
    with_err({"verify_directory_as_key",
              "zor-verify",
              {"@dir", "@msg.sig", "@msg"},
              "fail to load key file.\n",
              255},
             "zor-verify: {0}: Is a directory\n"),
    with_err({"verify_missing_message",
              "zor-verify",
              {"@pk", "@msg.sig", "@missing"},
              "fail to read message file.\n",
              255},
             "zor-verify: {2}: No such file or directory\n"),
    with_err({"verify_missing_message_and_signature",
              "zor-verify",
              {"@pk", "@missing", "@missing"},
              "fail to read message file.\n",
              255},
             "zor-verify: {2}: No such file or directory\n"),
    with_err({"verify_directory_as_message",
              "zor-verify",
              {"@pk", "@msg.sig", "@dir"},
              "fail to read message file.\n",
              255},
             "zor-verify: {2}: Is a directory\n"),
    with_err({"verify_missing_signature",
              "zor-verify",
              {"@pk", "@missing", "@msg"},
              "fail to open signature file.\n",
              255},
             "zor-verify: {1}: No such file or directory\n"),
    with_err({"verify_signature_82_pairs",
              "zor-verify",
              {"@pk", "@msg.sig82", "@msg"},
              "fail to load signature file.\n",
              255},
             "zor-verify: {1}: holds 82 bytes, not the 83 of a signature\n"),
    with_err({"verify_directory_as_signature",
              "zor-verify",
              {"@pk", "@dir", "@msg"},
              "fail to load signature file.\n",
              255},
             "zor-verify: {1}: Is a directory\n"),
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
    with_err(
        {"verify_empty_key", "zor-verify", {"@empty.msg", "@msg.sig", "@msg"}, kLoadKeyFail, 255},
        "zor-verify: {0}: holds no hex record\n"),
    with_err({"verify_key_without_equals",
              "zor-verify",
              {"@pk.noeq", "@msg.sig", "@msg"},
              kLoadKeyFail,
              255},
             "zor-verify: {0}: holds no hex record\n"),
    {"verify_key_upper_case", "zor-verify", {"@pk.upper", "@msg.sig", "@msg"}, kVerified, 0},
    {"verify_key_line_broken", "zor-verify", {"@pk.lines", "@msg.sig", "@msg"}, kVerified, 0},
    with_err({"verify_key_crlf", "zor-verify", {"@pk.crlf", "@msg.sig", "@msg"}, kLoadKeyFail, 255},
             "zor-verify: {0}: holds no hex pairs after its label\n"),
    with_err(
        {"verify_binary_key", "zor-verify", {"@binary", "@msg.sig", "@msg"}, kLoadKeyFail, 255},
        "zor-verify: {0}: holds no hex pairs after its label\n"),
    with_err({"verify_unreadable_key",
              "zor-verify",
              {"@unreadable", "@msg.sig", "@msg"},
              "fail to open public key file.\n",
              255,
              Output::File,
              0,
              Match::Exact,
              nullptr,
              true},
             "zor-verify: {0}: Permission denied\n"),
    with_err(
        {"verify_empty_signature", "zor-verify", {"@pk", "@empty.msg", "@msg"}, kLoadSigFail, 255},
        "zor-verify: {1}: holds no hex record\n"),
    {"verify_signature_upper_case", "zor-verify", {"@pk", "@msg.sig.upper", "@msg"}, kVerified, 0},
    {"verify_signature_line_broken", "zor-verify", {"@pk", "@msg.sig.lines", "@msg"}, kVerified, 0},
    with_err({"verify_signature_pair_cut_by_line_break",
              "zor-verify",
              {"@pk", "@msg.sig.split", "@msg"},
              kLoadSigFail,
              255},
             "zor-verify: {1}: holds 20 bytes, not the 83 of a signature\n"),
    with_err({"verify_signature_crlf",
              "zor-verify",
              {"@pk", "@msg.sig.crlf", "@msg"},
              kLoadSigFail,
              255},
             "zor-verify: {1}: holds 20 bytes, not the 83 of a signature\n"),
    {"verify_signature_84_pairs", "zor-verify", {"@pk", "@msg.sig84", "@msg"}, kVerified, 0},
    with_err({"verify_signature_without_equals",
              "zor-verify",
              {"@pk", "@msg.sig.noeq", "@msg"},
              kLoadSigFail,
              255},
             "zor-verify: {1}: holds no hex record\n"),
    with_err({"verify_signature_non_hex",
              "zor-verify",
              {"@pk", "@msg.sig.garbage", "@msg"},
              kLoadSigFail,
              255},
             "zor-verify: {1}: holds 53 bytes, not the 83 of a signature\n"),
    with_err({"verify_signature_byte_255",
              "zor-verify",
              {"@pk", "@msg.sig.255", "@msg"},
              kLoadSigFail,
              255},
             "zor-verify: {1}: holds 53 bytes, not the 83 of a signature\n"),
    with_err(
        {"verify_binary_signature", "zor-verify", {"@pk", "@binary", "@msg"}, kLoadSigFail, 255},
        "zor-verify: {1}: holds no hex pairs after its label\n"),
    with_err({"verify_unreadable_signature",
              "zor-verify",
              {"@pk", "@unreadable", "@msg"},
              "fail to open signature file.\n",
              255,
              Output::File,
              0,
              Match::Exact,
              nullptr,
              true},
             "zor-verify: {1}: Permission denied\n"),
    with_err({"verify_unreadable_message",
              "zor-verify",
              {"@pk", "@msg.sig", "@unreadable"},
              "fail to read message file.\n",
              255,
              Output::File,
              0,
              Match::Exact,
              nullptr,
              true},
             "zor-verify: {2}: Permission denied\n"),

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
     .check = nothing_written({"gen.pk", "gen.sk"}),
     .err = "zor-genkey: {2}: holds 20 bytes, not the 48 of a seed\n"},
    {.name = "genkey_missing_seed",
     .program = "zor-genkey",
     .args = {"@new:gen.pk", "@new:gen.sk", "@missing"},
     .out = kReadSeedFail,
     .status = 255,
     .check = nothing_written({"gen.pk", "gen.sk"}),
     .err = "zor-genkey: {2}: No such file or directory\n"},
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
    with_err({"genkey_public_key_dir_missing",
              "zor-genkey",
              {"@nodir.pk.d/missing/pk", "@nodir.pk.d/sk", "@seed"},
              "fail to open public key file.\n",
              255,
              Output::File,
              0,
              Match::Exact,
              tree_unchanged("nodir.pk.d")},
             "zor-genkey: {0}: No such file or directory\n"),  // no secret key file
    with_err({"genkey_secret_key_dir_missing",
              "zor-genkey",
              {"@nodir.d/pk", "@nodir.d/missing/sk", "@seed"},
              "fail to open secret key file.\n",
              255,
              Output::File,
              0,
              Match::Exact,
              tree_unchanged("nodir.d")},
             "zor-genkey: {1}: No such file or directory\n"),  // the old public key stays, no new
                                                               // one beside it
    with_err({"genkey_public_key_to_full_device",
              "zor-genkey",
              {"/dev/full", "@new:gen.sk", "@seed"},
              "fail to write public key file.\n",
              255},
             "zor-genkey: {0}: No space left on device\n"),
    with_err({"genkey_secret_key_to_full_device",
              "zor-genkey",
              {"@new:gen.pk", "/dev/full", "@seed"},
              "fail to write secret key file.\n",
              255,
              Output::File,
              0,
              Match::Exact,
              [](const RunResult&, Workspace&) {
                EXPECT_TRUE(fs::is_character_file("/dev/full"));
                EXPECT_EQ(fs::status("/dev/full").permissions(), kDevFullPerms)
                    << "mode left as it was";
              }},
             "zor-genkey: {1}: No space left on device\n"),

    {.name = "genkey_empty_seed",
     .program = "zor-genkey",
     .args = {"@new:e.pk", "@new:e.sk", "@empty.msg"},
     .out = kReadSeedFail,
     .status = 255,
     .check = nothing_written({"e.pk", "e.sk"}),
     .err = "zor-genkey: {2}: holds no hex record\n"},
    {.name = "genkey_seed_without_equals",
     .program = "zor-genkey",
     .args = {"@new:e.pk", "@new:e.sk", "@seed.noeq"},
     .out = kReadSeedFail,
     .status = 255,
     .check = nothing_written({"e.pk", "e.sk"}),
     .err = "zor-genkey: {2}: holds no hex record\n"},
    {.name = "genkey_seed_47_pairs",
     .program = "zor-genkey",
     .args = {"@new:e.pk", "@new:e.sk", "@seed.47"},
     .out = kReadSeedFail,
     .status = 255,
     .check = nothing_written({"e.pk", "e.sk"}),
     .err = "zor-genkey: {2}: holds 47 bytes, not the 48 of a seed\n"},
    {.name = "genkey_seed_10_pairs",
     .program = "zor-genkey",
     .args = {"@new:e.pk", "@new:e.sk", "@seed.10"},
     .out = kReadSeedFail,
     .status = 255,
     .check = nothing_written({"e.pk", "e.sk"}),
     .err = "zor-genkey: {2}: holds 10 bytes, not the 48 of a seed\n"},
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
     .check = nothing_written({"e.pk", "e.sk"}),
     .err = "zor-genkey: {2}: Is a directory\n"},
    {.name = "genkey_unreadable_seed",
     .program = "zor-genkey",
     .args = {"@new:e.pk", "@new:e.sk", "@unreadable"},
     .out = kReadSeedFail,
     .status = 255,
     .check = nothing_written({"e.pk", "e.sk"}),
     .needs_non_root = true,
     .err = "zor-genkey: {2}: Permission denied\n"},
    with_err({"genkey_directory_as_public_key",
              "zor-genkey",
              {"@dir", "@new:d.sk", "@seed"},
              "fail to open public key file.\n",
              255,
              Output::File,
              0,
              Match::Exact,
              [](const RunResult&, Workspace& ws) { EXPECT_FALSE(fs::exists(ws.path("d.sk"))); }},
             "zor-genkey: {0}: Is a directory\n"),
    with_err({"genkey_directory_as_secret_key",
              "zor-genkey",
              {"@new:d.pk", "@dir", "@seed"},
              "fail to open secret key file.\n",
              255,
              Output::File,
              0,
              Match::Exact,
              [](const RunResult&, Workspace& ws) { EXPECT_FALSE(fs::exists(ws.path("d.pk"))); }},
             "zor-genkey: {1}: Is a directory\n"),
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
     .check = tree_unchanged("link.pk.d"),
     .err = "zor-genkey: {0}: is a symbolic link, which is never written through\n"},
    {.name = "genkey_symlink_as_secret_key",
     .program = "zor-genkey",
     .args = {"@link.sk.d/pk", "@link.sk.d/sk", "@seed"},
     .out = "fail to open secret key file.\n",
     .status = 255,
     .check = tree_unchanged("link.sk.d"),
     .err = "zor-genkey: {1}: is a symbolic link, which is never written through\n"},
    {.name = "genkey_dangling_symlink_as_public_key",
     .program = "zor-genkey",
     .args = {"@dangling.pk.d/pk", "@dangling.pk.d/sk", "@seed"},
     .out = "fail to open public key file.\n",
     .status = 255,
     .check = tree_unchanged("dangling.pk.d"),
     .err = "zor-genkey: {0}: is a symbolic link, which is never written through\n"},
    {.name = "genkey_dangling_symlink_as_secret_key",
     .program = "zor-genkey",
     .args = {"@dangling.sk.d/pk", "@dangling.sk.d/sk", "@seed"},
     .out = "fail to open secret key file.\n",
     .status = 255,
     .check = tree_unchanged("dangling.sk.d"),
     .err = "zor-genkey: {1}: is a symbolic link, which is never written through\n"},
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
     .launch = launch_fsize(1 << 20),
     .err = "zor-genkey: {0}: File too large\n"},
    // ulimit -f 50 in the shell: SIGXFSZ keeps its default action, which the
    // program ignores while it writes, so the write fails and cleans up.
    {.name = "genkey_ulimit_f_50",
     .program = "zor-genkey",
     .args = {"@ulimit.d/pk", "@ulimit.d/sk", "@seed"},
     .out = "fail to write public key file.\n",
     .status = 255,
     .check = tree_unchanged("ulimit.d"),
     .launch = launch_ulimit_f(50),
     .err = "zor-genkey: {0}: File too large\n"},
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
     .launch = launch_env({"LD_PRELOAD=" ZOR_RENAME_SHIM, "ZOR_SHIM_FAIL_RENAME_TO=pk"}),
     .err = "zor-genkey: {0}: Input/output error\n"},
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
    with_err({"verify_dev_zero_public_key",
              "zor-verify",
              {"/dev/zero", "@msg.sig", "@msg"},
              kLoadKeyFail,
              255},
             "zor-verify: {0}: holds no hex record\n"),
    with_err({"verify_dev_zero_signature",
              "zor-verify",
              {"@pk", "/dev/zero", "@msg"},
              kLoadSigFail,
              255},
             "zor-verify: {1}: holds no hex record\n"),
    with_err({"sign_dev_zero_secret_key", "zor-sign", {"/dev/zero", "@msg"}, kLoadKeyFail, 255},
             "zor-sign: {0}: holds no hex record\n"),
    {.name = "genkey_dev_zero_seed",
     .program = "zor-genkey",
     .args = {"@new:z.pk", "@new:z.sk", "/dev/zero"},
     .out = kReadSeedFail,
     .status = 255,
     .check = nothing_written({"z.pk", "z.sk"}),
     .err = "zor-genkey: {2}: holds no hex record\n"},
    with_err(
        {"sign_dev_zero_seed", "zor-sign", {"@real.sk", "@msg", "/dev/zero"}, kReadSeedFail, 255},
        "zor-sign: {2}: holds no hex record\n"),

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
    with_err({"sign_short_seed_reported_first",
              "zor-sign",
              {"@missing", "@msg", "@seed.short"},
              kReadSeedFail,
              255},
             "zor-sign: {2}: holds 20 bytes, not the 48 of a seed\n"),
    with_err(
        {"sign_missing_seed", "zor-sign", {"@real.sk", "@msg", "@missing"}, kReadSeedFail, 255},
        "zor-sign: {2}: No such file or directory\n"),
    with_err(
        {"sign_empty_seed", "zor-sign", {"@real.sk", "@msg", "@empty.msg"}, kReadSeedFail, 255},
        "zor-sign: {2}: holds no hex record\n"),
    with_err(
        {"sign_seed_10_pairs", "zor-sign", {"@real.sk", "@msg", "@seed.10"}, kReadSeedFail, 255},
        "zor-sign: {2}: holds 10 bytes, not the 48 of a seed\n"),
    with_err(
        {"sign_seed_47_pairs", "zor-sign", {"@real.sk", "@msg", "@seed.47"}, kReadSeedFail, 255},
        "zor-sign: {2}: holds 47 bytes, not the 48 of a seed\n"),
    with_err({"sign_missing_key",
              "zor-sign",
              {"@missing", "@msg"},
              "fail to open secret key file.\n",
              255},
             "zor-sign: {0}: No such file or directory\n"),
    with_err({"sign_key_one_pair_short",
              "zor-sign",
              {"@real.sk.short", "@msg"},
              "fail to load key file.\n",
              255},
             "zor-sign: {0}: holds 94756 bytes, not the 94757 of a secret key\n"),
    with_err({"sign_missing_message",
              "zor-sign",
              {"@real.sk", "@missing"},
              "fail to read message file.\n",
              255},
             "zor-sign: {1}: No such file or directory\n"),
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

    with_err({"sign_empty_key", "zor-sign", {"@empty.msg", "@msg"}, kLoadKeyFail, 255},
             "zor-sign: {0}: holds no hex record\n"),
    with_err({"sign_key_without_equals", "zor-sign", {"@real.sk.noeq", "@msg"}, kLoadKeyFail, 255},
             "zor-sign: {0}: holds no hex record\n"),
    with_err({"sign_binary_key", "zor-sign", {"@binary", "@msg"}, kLoadKeyFail, 255},
             "zor-sign: {0}: holds no hex pairs after its label\n"),
    with_err({"sign_directory_as_key", "zor-sign", {"@dir", "@msg"}, kLoadKeyFail, 255},
             "zor-sign: {0}: Is a directory\n"),
    with_err({"sign_directory_as_message", "zor-sign", {"@real.sk", "@dir"}, kReadMsgFail, 255},
             "zor-sign: {1}: Is a directory\n"),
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
    with_err({"sign_public_key_as_secret_key",
              "zor-sign",
              {"@real.pk", "@msg", "@sign.seed"},
              "sign() fail.\n",
              255},
             "zor-sign: {0}: holds a public key, not a secret key\n"),
    with_err({"sign_unreadable_key",
              "zor-sign",
              {"@unreadable", "@msg"},
              "fail to open secret key file.\n",
              255,
              Output::File,
              0,
              Match::Exact,
              nullptr,
              true},
             "zor-sign: {0}: Permission denied\n"),
    with_err({"sign_unreadable_message",
              "zor-sign",
              {"@real.sk.nobody", "@unreadable"},
              kReadMsgFail,
              255,
              Output::File,
              0,
              Match::Exact,
              nullptr,
              true},
             "zor-sign: {1}: Permission denied\n"),
};

// expected_err fills the row's standard error text: "{k}" is the k-th
// resolved argument, "{dir}" the workspace.
std::string expected_err(const std::string& text, const std::vector<std::string>& args,
                         Workspace& ws) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const size_t close = text[at] == '{' ? text.find('}', at) : std::string::npos;
    const std::string slot =
        close == std::string::npos ? std::string() : text.substr(at + 1, close - at - 1);
    if (slot == "dir") {
      out += ws.dir().string();
    } else if (!slot.empty() && slot.find_first_not_of("0123456789") == std::string::npos &&
               std::stoul(slot) < args.size()) {
      out += args[std::stoul(slot)];
    } else {
      out.push_back(text[at++]);
      continue;
    }
    at = close + 1;
  }
  return out;
}

void PrintTo(const ToolCase& c, std::ostream* os) {
  *os << c.name;
}

class ToolRun : public testing::TestWithParam<ToolCase> {};

// run_case runs one row of a case table and checks what it printed.
void run_case(const ToolCase& c) {
  Workspace& ws = workspace();
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(ws.resolve(a));
  Launch launch = c.launch;
  if (!launch.cwd.empty()) launch.cwd = ws.resolve(launch.cwd);
  if (!launch.input.empty()) launch.input = ws.resolve(launch.input);
  if (!launch.fd3.empty()) launch.fd3 = ws.resolve(launch.fd3);
  // Root reads a file without read permission all the same: such a case
  // runs as an unprivileged user, who may pass through the workspace.
  if (c.needs_non_root && geteuid() == 0) {
    if (!can_run_as_nobody())
      GTEST_SKIP() << "the user 65534 cannot be taken or cannot start the programs here";
    ASSERT_EQ(chmod(ws.dir().c_str(), 0711), 0);
    launch.as_nobody = true;
  }
  const RunResult r = run_program(c.program, args, c.output, launch);

  EXPECT_EQ(r.status, c.status);
  if (c.output == Output::File) {
    const std::string expected = (c.banner ? kBanner : std::string()) + c.out;
    if (c.match == Match::Exact)
      EXPECT_EQ(r.out, expected);
    else
      EXPECT_EQ(r.out.substr(0, expected.size()), expected);
  }
  if (c.err_lines > 0) {
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.err_lines) << r.err;
    if (!r.err.empty()) {
      EXPECT_EQ(r.err.back(), '\n') << r.err;
    }
  } else {
    EXPECT_EQ(r.err, expected_err(c.err, args, ws));
  }
  if (c.check) c.check(r, ws);
}

TEST_P(ToolRun, OutputAndStatus) {
  const ToolCase& c = GetParam();
  if (c.needs_root && geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
  if (c.needs_unsanitized && kToolsSanitized)
    GTEST_SKIP() << "a sanitizer's runtime must come first: no library can be preloaded";
  run_case(c);
}

INSTANTIATE_TEST_SUITE_P(Programs, ToolRun, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Options, ToolRun, testing::ValuesIn(option_cases()),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(FileSystems, ToolRun, testing::ValuesIn(file_system_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Signals and the directory lock

// holds_temp: the program |pid| has a temporary key file of |dir| open, an
// unnamed one ("#N (deleted)" under /proc) or a named one.
bool holds_temp(pid_t pid, const fs::path& dir) {
  const std::string prefix = fs::canonical(dir).string() + "/";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code unread;
    const std::string target = fs::read_symlink(e.path(), unread).string();
    if (target.rfind(prefix, 0) != 0) continue;
    const std::string name = target.substr(prefix.size());
    if (name.rfind('#', 0) == 0 || name.rfind(".zor-genkey-", 0) == 0) return true;
  }
  return false;
}

// kFdsHidden: the descriptors of a program that has made itself
// non-dumpable are visible under /proc to root (CAP_SYS_PTRACE) only, and an
// unnamed temporary is seen nowhere else.
const char* const kFdsHidden = "needs root to see a non-dumpable program's descriptors";

// wait_for_temp waits (at most two minutes) until |pid| holds a temporary
// key file of |dir|.
bool wait_for_temp(pid_t pid, const fs::path& dir) {
  for (int tick = 0; tick < 12000; ++tick) {
    if (holds_temp(pid, dir)) return true;
    usleep(10000);
  }
  return false;
}

// A signal that the caller set to be ignored stays ignored: the run goes on
// and completes once the FIFO is read.
TEST(ToolsSignals, InheritedIgnoreStays) {
  if (geteuid() != 0) GTEST_SKIP() << kFdsHidden;
  Workspace& ws = workspace();
  const fs::path dir = ws.path("ignored.d");
  make_tree(dir, {{"pk", "old pk"}, {"sk", kFifo}});
  Launch launch;
  launch.ignored = {SIGINT};
  Child child = start_program("zor-genkey", {(dir / "pk").string(), (dir / "sk").string()},
                              Output::File, launch);
  ASSERT_TRUE(wait_for_temp(child.pid, dir));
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
  if (geteuid() != 0) GTEST_SKIP() << kFdsHidden;
  const int sig = GetParam();
  Workspace& ws = workspace();
  const fs::path dir = ws.path("stopped." + std::to_string(sig));
  const Tree before = {{"pk", "old pk"}, {"sk", kFifo}};
  make_tree(dir, before);
  Child c =
      start_program("zor-genkey", {(dir / "pk").string(), (dir / "sk").string(), ws.get("seed")});
  EXPECT_TRUE(wait_for_temp(c.pid, dir)) << "no temporary file beside the old public key";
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

// ---------------------------------------------------------------------------
// Standard output that cannot be written, or a signal, after the files are
// in place

// BannerOnlyPipe is a pipe of one page for a program's standard output,
// filled so that it has room for the banner only: the program then waits
// in its next write (the success line) until the test reads, closes the
// reading end (the next write fails: "| head -n 1") or stops it.
class BannerOnlyPipe {
 public:
  BannerOnlyPipe() {
    if (pipe2(fds_, O_CLOEXEC) != 0) return;
    fcntl(fds_[1], F_SETPIPE_SZ, 4096);
    const int size = fcntl(fds_[1], F_GETPIPE_SZ);
    const std::string fill(static_cast<size_t>(size) - kBanner.size(), '#');
    ok_ = size > static_cast<int>(kBanner.size()) &&
          write(fds_[1], fill.data(), fill.size()) == static_cast<ssize_t>(fill.size());
  }
  ~BannerOnlyPipe() {
    close_writer();
    close_reader();
  }
  BannerOnlyPipe(const BannerOnlyPipe&) = delete;
  BannerOnlyPipe& operator=(const BannerOnlyPipe&) = delete;

  bool ok() const { return ok_; }
  int writer() const { return fds_[1]; }
  void close_writer() {
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
  }
  void close_reader() {
    if (fds_[0] >= 0) close(fds_[0]);
    fds_[0] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
  bool ok_ = false;
};

// sizes_of describes a directory by its names and sizes, for a message.
std::string sizes_of(const fs::path& dir) {
  std::string s;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::error_code ec;
    s += e.path().filename().string() + ": " + std::to_string(fs::file_size(e.path(), ec)) + "; ";
  }
  return s;
}

// wait_until waits (at most two minutes) until |done| holds.
bool wait_until(const std::function<bool()>& done) {
  for (int tick = 0; tick < 12000; ++tick) {
    if (done()) return true;
    usleep(10000);
  }
  return false;
}

// read_file_head returns the first |n| bytes of the file at |p| (fewer if
// it is shorter).
std::string read_file_head(const fs::path& p, size_t n) {
  std::ifstream in(p, std::ios::binary);
  std::string s(n, '\0');
  in.read(s.data(), static_cast<std::streamsize>(n));
  s.resize(static_cast<size_t>(in.gcount()));
  return s;
}

std::uintmax_t size_or_0(const fs::path& p) {
  std::error_code ec;
  const std::uintmax_t n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

const std::uintmax_t kPkFileSize = kPkLabel.size() + 3 + 2 * std::uintmax_t{ZOR_PUBLICKEY_BYTES};

// zor-genkey over an old pair, its standard output full once the banner is
// written: once the new pair is at the paths the test stops the run with a
// signal, or closes the reading end (0). The run ends by the signal, or with
// 255 and a line on standard error, and the old pair is back byte for byte,
// with nothing beside it.
class GenkeyOutputBlocked : public testing::TestWithParam<int> {};

TEST_P(GenkeyOutputBlocked, OldPairStays) {
  const int sig = GetParam();
  Workspace& ws = workspace();
  const fs::path dir = ws.path("blocked." + std::to_string(sig));
  make_tree(dir, kOldPair);
  BannerOnlyPipe out;
  ASSERT_TRUE(out.ok());
  Launch launch;
  launch.stdout_fd = out.writer();
  Child c =
      start_program("zor-genkey", {(dir / "pk").string(), (dir / "sk").string(), ws.get("seed")},
                    Output::Given, launch);
  out.close_writer();
  EXPECT_TRUE(wait_until([&] { return size_or_0(dir / "pk") == kPkFileSize; }))
      << "the new pair never reached its paths";
  if (sig != 0)
    kill(c.pid, sig);
  else
    out.close_reader();
  const RunResult r = wait_program(c);
  if (sig != 0) {
    EXPECT_EQ(r.status, -sig);
  } else {
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "error writing standard output: Broken pipe\n");
  }
  EXPECT_TRUE(tree_of(dir) == kOldPair) << sizes_of(dir);
}

INSTANTIATE_TEST_SUITE_P(Stops, GenkeyOutputBlocked, testing::Values(0, SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) {
                           return info.param == 0 ? std::string("ClosedReader")
                                                  : std::string(sigabbrev_np(info.param));
                         });

// zor-sign -o over an earlier signature file, its standard output closed by
// the reader once the new file is in place: status 255 and the earlier file
// back as it was.
TEST(SignOutputBlocked, ClosedReaderKeepsTheOldFile) {
  Workspace& ws = workspace();
  const fs::path dir = ws.path("sign.blocked.d");
  const Tree before = {{"x.sig", "an earlier signature"}};
  make_tree(dir, before);
  BannerOnlyPipe out;
  ASSERT_TRUE(out.ok());
  Launch launch = launch_env({"ZOR_THREADS=1"});  // one signing thread: less CPU time
  launch.stdout_fd = out.writer();
  Child c = start_program(
      "zor-sign", {"-o", (dir / "x.sig").string(), ws.get("real.sk").string(), ws.get("msg")},
      Output::Given, launch);
  out.close_writer();
  EXPECT_TRUE(wait_until([&] { return read_file(dir / "x.sig").rfind(kSigPrefix, 0) == 0; }))
      << "the signature file never reached its path";
  out.close_reader();
  const RunResult r = wait_program(c);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "error writing standard output: Broken pipe\n");
  EXPECT_EQ(tree_of(dir), before);
}

// SIGKILL at 40 random times of a seeded zor-genkey over an old pair: no
// temporary key file is left, except in the documented window from the first
// rename to the end of the run, where the files at hand are whole keys of
// one of the states that the replacement goes through (the old files under
// temporary names). A partial or empty temporary is never left.
TEST(GenkeyKilled, NoTemporaryLeftBeforeTheRenames) {
  Workspace& ws = workspace();
  const std::string seed = ws.get("seed").string();
  const std::uintmax_t sk_size = kPkLabel.size() + 3 + 2 * ZOR_SECRETKEY_BYTES;
  // What a file holds: one of the four keys, or something else.
  auto state_of = [&](const fs::path& p) -> std::string {
    const std::uintmax_t n = size_or_0(p);
    if (n < 16) {
      const std::string text = read_file(p);
      return text == "old pk" || text == "old sk" ? text : "other";
    }
    const std::string head = read_file_head(p, kPkLabel.size());
    if (n == kPkFileSize && head == kPkLabel) return "new pk";
    if (n == sk_size && head == ZOR_NAME " secret key") return "new sk";
    return "other";
  };
  // pk, sk, then the temporaries' keys in order: the states of a run.
  const std::set<std::string> allowed = {
      "old pk,old sk",                // not yet renamed (or killed before)
      "old pk,old sk,new sk",         // the secret key named, not yet in
      "old pk,new sk,old sk",         // the secret key in
      "old pk,new sk,new pk,old sk",  // and the public key named
      "new pk,new sk,old pk,old sk",  // both in, the old ones not yet removed
      "new pk,new sk,old sk",
      "new pk,new sk,old pk",
      "new pk,new sk",  // done
  };
  const Launch one_thread = launch_env({"ZOR_THREADS=1"});  // less CPU time per run
  auto one_run = [&](const fs::path& dir) {
    const auto start = std::chrono::steady_clock::now();
    const RunResult r =
        run_program("zor-genkey", {(dir / "pk").string(), (dir / "sk").string(), seed},
                    Output::File, one_thread);
    EXPECT_EQ(r.status, 0);
    return std::chrono::steady_clock::now() - start;
  };
  const fs::path dir = ws.path("killed.d");
  make_tree(dir, kOldPair);
  const auto whole_run = std::chrono::duration_cast<std::chrono::microseconds>(one_run(dir));
  std::mt19937 rng(20270103);
  std::uniform_int_distribution<long> at(0, whole_run.count() * 6 / 5);
  int killed = 0, in_window = 0;
  for (int run = 0; run < 40; ++run) {
    fs::remove_all(dir);
    make_tree(dir, kOldPair);
    Child c = start_program("zor-genkey", {(dir / "pk").string(), (dir / "sk").string(), seed},
                            Output::File, one_thread);
    usleep(static_cast<useconds_t>(at(rng)));
    kill(c.pid, SIGKILL);
    const RunResult r = wait_program(c);
    killed += r.status == -SIGKILL;
    std::vector<std::string> temps;
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (name != "pk" && name != "sk") {
        EXPECT_EQ(name.rfind(".zor-", 0), 0u) << name;
        temps.push_back(state_of(e.path()));
      }
    }
    std::sort(temps.begin(), temps.end());
    std::string state = state_of(dir / "pk") + "," + state_of(dir / "sk");
    for (const std::string& t : temps) state += "," + t;
    EXPECT_EQ(allowed.count(state), 1u) << "run " << run << ": " << state;
    in_window += !temps.empty();
  }
  EXPECT_GT(killed, 0) << "no run was killed";
  RecordProperty("killed", killed);
  RecordProperty("left_in_the_window", in_window);
}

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
  if (!p.fifo_is_first_arg && geteuid() != 0) GTEST_SKIP() << kFdsHidden;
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
  // waiting (it holds the reading end); zor-genkey has made its key once it
  // holds the public key's temporary file beside the FIFO.
  bool reached = false;
  int writer = -1;
  for (int tick = 0; tick < 6000 && !reached; ++tick) {  // up to a minute
    if (p.fifo_is_first_arg) {
      writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      reached = writer >= 0;
    } else {
      reached = holds_temp(c.pid, dir);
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
// Fingerprints and passphrase-protected secret keys

// fingerprint_of is the printed fingerprint worked out here: "SHA256:" and
// the base64 of the SHA-256 of the key bytes, its padding dropped.
std::string fingerprint_of(const Bytes& pk) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(pk.data(), pk.size(), digest);
  unsigned char b64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  std::string text(reinterpret_cast<char*>(b64), static_cast<size_t>(n));
  while (!text.empty() && text.back() == '=') text.pop_back();
  return "SHA256:" + text;
}

// record_bytes decodes the hex after the first " = " of a record file.
Bytes record_bytes(const fs::path& p) {
  const std::string text = read_file(p);
  const size_t at = text.find(" = ");
  Bytes v;
  for (size_t i = at + 3; at != std::string::npos && i + 1 < text.size(); i += 2)
    v.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return v;
}

// The passphrase of the fixture: bytes as they are, a tab and UTF-8 among
// them.
const std::string kPassphrase = "correct horse\tbattery st\xc3\xa4ple";
const std::string kEncLabel = ZOR_NAME " encrypted secret key";
constexpr size_t kEncHeader = 32, kEncRecord = 32 + ZOR_SECRETKEY_BYTES + 16;

// decrypt_record opens an encrypted secret key record as its format says,
// with the crypto library alone; empty when the tag does not match.
Bytes decrypt_record(const Bytes& rec, const std::string& pass) {
  if (rec.size() != kEncRecord) return {};
  unsigned char key[32];
  if (EVP_PBE_scrypt(pass.data(), pass.size(), rec.data() + 4, 16, uint64_t{1} << rec[1], rec[2],
                     rec[3], uint64_t{1} << 30, key, sizeof key) != 1)
    return {};
  Bytes sk(ZOR_SECRETKEY_BYTES);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  int n = 0;
  Bytes tag(rec.end() - 16, rec.end());
  const bool ok =
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key, rec.data() + 20) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &n, rec.data(), kEncHeader) == 1 &&
      EVP_DecryptUpdate(ctx.get(), sk.data(), &n, rec.data() + kEncHeader, ZOR_SECRETKEY_BYTES) ==
          1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), sk.data() + n, &n) == 1;
  return ok ? sk : Bytes();
}

// The fixture: an encrypted key pair made with the seed and a passphrase
// file, its standard output kept beside it; and variants of its record with
// one byte of a field changed, one pair short or one pair more.
void make_encrypted_pair(Workspace& ws, const fs::path& pk) {
  const RunResult r =
      run_program("zor-genkey", {"--passphrase-file", ws.get("pass").string(), pk.string(),
                                 ws.path("enc.sk").string(), ws.get("seed").string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  write_file(ws.path("enc.out"), r.out);
}

FileMaker changed_record(size_t at) {
  return [at](Workspace& ws, const fs::path& p) {
    Bytes rec = record_bytes(ws.get("enc.sk"));
    ASSERT_EQ(rec.size(), kEncRecord);
    rec[at < kEncRecord ? at : kEncRecord - 1] ^= 0x01;
    write_file(p, record(kEncLabel, rec));
  };
}

FileMaker resized_record(int extra) {
  return [extra](Workspace& ws, const fs::path& p) {
    Bytes rec = record_bytes(ws.get("enc.sk"));
    rec.resize(static_cast<size_t>(static_cast<long>(rec.size()) + extra), 0xab);
    write_file(p, record(kEncLabel, rec));
  };
}

const std::map<std::string, FileMaker>& encrypted_makers() {
  static const std::map<std::string, FileMaker> m = {
      {"pass", [](Workspace&, const fs::path& p) { write_file(p, kPassphrase + "\n"); }},
      {"pass.crlf", [](Workspace&, const fs::path& p) { write_file(p, kPassphrase + "\r\nx\n"); }},
      {"pass.bare", [](Workspace&, const fs::path& p) { write_file(p, kPassphrase); }},
      {"pass.wrong", [](Workspace&, const fs::path& p) { write_file(p, kPassphrase + "!\n"); }},
      {"pass.long", [](Workspace&, const fs::path& p) { write_file(p, std::string(1025, 'x')); }},
      {"enc.pk", make_encrypted_pair},
      {"enc.sk", [](Workspace& ws, const fs::path&) { ws.get("enc.pk"); }},
      {"enc.sk.version", changed_record(0)},
      {"enc.sk.cost", changed_record(1)},  // log2 N
      {"enc.sk.salt", changed_record(4 + 7)},
      {"enc.sk.nonce", changed_record(20 + 5)},
      {"enc.sk.body", changed_record(kEncHeader + 50000)},
      {"enc.sk.tag", changed_record(kEncRecord - 1)},
      {"enc.sk.short", resized_record(-1)},
      {"enc.sk.long", resized_record(1)},
  };
  return m;
}

const std::string kDecryptFail = "fail to decrypt secret key file.\n";
const std::string kPassFail = "fail to read passphrase.\n";
const std::string kChanged = ": wrong passphrase, or the record was changed\n";

// Cases of the encrypted fixture, run in one process so that its key is made
// (and a key derived from the passphrase) once. Each key derivation takes
// about 128 MiB and a fraction of a second; the refused headers and lengths,
// and the missing passphrases, take none.
std::vector<ToolCase> encrypted_cases() {
  const std::vector<std::string> sign_with = {"--passphrase-file", "@pass"};
  auto sign = [&](const char* name, const std::string& key, const std::string& err) {
    ToolCase c{name, "zor-sign", sign_with, kDecryptFail, 255};
    c.args.insert(c.args.end(), {key, "@msg"});
    c.err = "zor-sign: {2}: " + err + "\n";
    return c;
  };
  const std::string other = "holds an encrypted secret key of another version or other parameters";
  return {
      {.name = "sign_and_verify",
       .program = "zor-sign",
       .args = {"--passphrase-file", "@pass.crlf", "@enc.sk", "@msg", "@seed"},
       .out = kSigPrefix,
       .status = 0,
       .match = Match::Prefix,
       .check =
           [](const RunResult& r, Workspace& ws) {
             same_output_as("zor-sign", {"@real.sk", "@msg", "@seed"})(r, ws);
             const fs::path sig = ws.path("enc.sig");
             write_file(sig, r.out);
             const RunResult v = run_program(
                 "zor-verify", {ws.get("enc.pk").string(), sig.string(), ws.get("msg").string()});
             EXPECT_EQ(v.out, kBanner + kVerified);
           }},
      {.name = "fingerprint",  // the passphrase on a descriptor, without a line end
       .program = "zor-fingerprint",
       .args = {"--passphrase-file", "/dev/fd/3", "@enc.sk"},
       .out = "SHA256:",
       .status = 0,
       .match = Match::Prefix,
       .check =
           [](const RunResult& r, Workspace& ws) {
             EXPECT_EQ(r.out, fingerprint_of(record_bytes(ws.get("real.pk"))) + "  " +
                                  ws.get("enc.sk").string() + "\n");
           },
       .launch = launch_fd3("@pass.bare"),
       .banner = false},
      with_err({"sign_wrong_passphrase",
                "zor-sign",
                {"--passphrase-file", "@pass.wrong", "@enc.sk", "@msg"},
                kDecryptFail,
                255},
               "zor-sign: {2}" + kChanged),
      sign("sign_changed_version", "@enc.sk.version", other),
      sign("sign_changed_cost", "@enc.sk.cost", other),
      sign("sign_changed_salt", "@enc.sk.salt", kChanged.substr(2, kChanged.size() - 3)),
      sign("sign_changed_nonce", "@enc.sk.nonce", kChanged.substr(2, kChanged.size() - 3)),
      sign("sign_changed_ciphertext", "@enc.sk.body", kChanged.substr(2, kChanged.size() - 3)),
      sign("sign_changed_tag", "@enc.sk.tag", kChanged.substr(2, kChanged.size() - 3)),
      sign("sign_truncated", "@enc.sk.short",
           "holds an encrypted secret key of 94804 bytes, not 94805"),
      sign("sign_one_pair_more", "@enc.sk.long",
           "holds an encrypted secret key of 94806 bytes, not 94805"),
      {.name = "sign_without_terminal",
       .program = "zor-sign",
       .args = {"@enc.sk", "@msg"},
       .out = kPassFail,
       .status = 255,
       .launch = launch_no_terminal(),
       .err = "zor-sign: /dev/tty: No such device or address\n"},
      {.name = "fingerprint_without_terminal",
       .program = "zor-fingerprint",
       .args = {"@enc.sk"},
       .out = kPassFail,
       .status = 255,
       .launch = launch_no_terminal(),
       .banner = false,
       .err = "zor-fingerprint: /dev/tty: No such device or address\n"},
      with_err({"sign_passphrase_too_long",
                "zor-sign",
                {"--passphrase-file", "@pass.long", "@enc.sk", "@msg"},
                kPassFail,
                255},
               "zor-sign: {1}: first line longer than 1024 bytes\n"),
      with_err({"sign_passphrase_file_missing",
                "zor-sign",
                {"@enc.sk", "--passphrase-file", "@missing", "@msg"},
                kPassFail,
                255},
               "zor-sign: {2}: No such file or directory\n"),
      with_err({"verify_encrypted_key_as_public_key",
                "zor-verify",
                {"@enc.sk", "@msg.sig", "@msg"},
                kLoadKeyFail,
                255},
               "zor-verify: {0}: holds an encrypted secret key, not a public key\n"),
  };
}

// A seeded run with a passphrase file draws and prints as the plain run: the
// same public key, the same standard output; the record has the format's
// header and holds the plain run's secret key; and every way of using it
// gives the result of the table.
TEST(EncryptedKey, MadeSignedAndRefused) {
  Workspace& ws = workspace();
  ws.get("enc.pk");
  const RunResult plain = run_program(
      "zor-genkey", {ws.path("plain.pk").string(), ws.path("plain.sk").string(), ws.get("seed")});
  EXPECT_EQ(read_file(ws.path("enc.out")), plain.out);
  EXPECT_EQ(read_file(ws.path("enc.pk")), read_file(ws.path("plain.pk")));
  const std::string text = read_file(ws.path("enc.sk"));
  EXPECT_EQ(text.rfind(kEncLabel + " = ", 0), 0u);
  const Bytes rec = record_bytes(ws.path("enc.sk"));
  ASSERT_EQ(rec.size(), kEncRecord);
  EXPECT_EQ(Bytes(rec.begin(), rec.begin() + 4), (Bytes{1, 17, 8, 1}));
  EXPECT_EQ(decrypt_record(rec, kPassphrase), record_bytes(ws.path("plain.sk")));
  EXPECT_EQ(fs::status(ws.path("enc.sk")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  for (const ToolCase& c : encrypted_cases()) {
    SCOPED_TRACE(c.name);
    run_case(c);
  }
}

// Fingerprints against the digest worked out here: of a public key file, and
// of the public key derived from its secret key file.
TEST(Fingerprint, PublicKeyAndItsSecretKey) {
  Workspace& ws = workspace();
  const std::string expected = fingerprint_of(record_bytes(ws.get("real.pk")));
  for (const char* file : {"real.pk", "real.sk"}) {
    SCOPED_TRACE(file);
    const RunResult r = run_program("zor-fingerprint", {ws.get(file).string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected + "  " + ws.get(file).string() + "\n");
    EXPECT_EQ(r.err, "");
  }
  unsigned char digest[32];
  ASSERT_EQ(zor_pk_fingerprint(digest, synthetic().pk.data()), 0);
  unsigned char direct[32];
  SHA256(synthetic().pk.data(), synthetic().pk.size(), direct);
  EXPECT_EQ(Bytes(digest, digest + 32), Bytes(direct, direct + 32));
}

// zor-verify --fingerprint: the pinned key verifies, another fingerprint ends
// the run before the message is read, a malformed one or the option twice
// prints the usage.
TEST(Fingerprint, PinnedWhenVerifying) {
  Workspace& ws = workspace();
  const std::string good = fingerprint_of(synthetic().pk);
  std::string other = good;
  other[10] = other[10] == 'A' ? 'B' : 'A';
  std::string low_bits = good;  // the last character carries two unused bits
  low_bits.back() = low_bits.back() == 'A' ? 'B' : static_cast<char>(low_bits.back() + 1);
  const std::string pk = ws.get("pk").string(), sig = ws.get("msg.sig").string();
  const std::string msg = ws.get("msg").string(), missing = ws.path("missing").string();
  const std::string bad_usage = kBanner + kVerifyUsage;
  struct Row {
    std::vector<std::string> args;
    std::string out, err;
    int status;
  };
  const Row rows[] = {
      {{"--fingerprint", good, pk, sig, msg}, kBanner + kVerified, "", 0},
      {{pk, sig, msg, "--fingerprint", good, "-q"}, kVerified, "", 0},
      {{"--fingerprint", good, pk, sig, ws.get("empty.msg").string()},
       kBanner + "Verification fail.\n",
       "",
       255},
      {{"--fingerprint", other, pk, sig, missing},
       kBanner + "public key fingerprint mismatch.\n",
       "zor-verify: " + pk + ": has the fingerprint " + good + "\n",
       255},
      {{"--fingerprint", low_bits, pk, sig, msg},
       bad_usage,
       "zor-verify: malformed fingerprint '" + low_bits + "'\n",
       255},
      {{"--fingerprint", good.substr(7), pk, sig, msg},
       bad_usage,
       "zor-verify: malformed fingerprint '" + good.substr(7) + "'\n",
       255},
      {{"--fingerprint", good + "A", pk, sig, msg},
       bad_usage,
       "zor-verify: malformed fingerprint '" + good + "A'\n",
       255},
      {{"--fingerprint", good, "--fingerprint", good, pk, sig, msg},
       bad_usage,
       "zor-verify: option '--fingerprint' given twice\n",
       255},
      {{pk, sig, msg, "--fingerprint"},
       bad_usage,
       "zor-verify: option '--fingerprint' needs a value\n",
       255},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args[1]);
    const RunResult r = run_program("zor-verify", row.args);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.err, row.err);
  }
}

// TtyRun is a program run on a new pseudo-terminal: what the terminal
// showed, and the program's standard output, kept apart in a file.
struct TtyRun {
  int status = -1000;
  std::string shown, out;
};

// run_on_terminal starts ZOR_TOOLS_DIR/|program| as the leader of a new
// session on a pseudo-terminal and types each answer once the text before
// it has appeared on the terminal. Bounded at three minutes.
TtyRun run_on_terminal(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::pair<std::string, std::string>>& dialogue) {
  Workspace& ws = workspace();
  const fs::path out = ws.path("tty.out");
  const std::string exe = std::string(ZOR_TOOLS_DIR) + "/" + program;
  std::vector<char*> argv = {const_cast<char*>(exe.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(126);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  TtyRun r;
  if (pid < 0) {
    ADD_FAILURE() << "forkpty: " << strerror(errno);
    return r;
  }
  size_t next = 0, seen = 0;
  for (int tick = 0; tick < 12000; ++tick) {
    pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 10) > 0) {
      char buf[4096];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;  // EIO: the program has closed the terminal
      r.shown.append(buf, static_cast<size_t>(n));
    }
    if (next < dialogue.size()) {
      const size_t at = r.shown.find(dialogue[next].first, seen);
      if (at != std::string::npos) {
        seen = at + dialogue[next].first.size();
        const std::string& answer = dialogue[next++].second;
        EXPECT_EQ(write(master, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
      }
    }
  }
  // The terminal closes a little before the program has ended.
  int wstatus = 0;
  bool ended = false;
  for (int tick = 0; tick < 6000 && !ended; ++tick) {
    ended = waitpid(pid, &wstatus, WNOHANG) == pid;
    if (!ended) usleep(10000);
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &wstatus, 0);
    ADD_FAILURE() << "still running after three minutes; killed. Shown: " << r.shown;
  }
  close(master);
  EXPECT_EQ(next, dialogue.size()) << "unanswered prompts; shown: " << r.shown;
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -WTERMSIG(wstatus);
  r.out = read_file(out);
  return r;
}

// The prompts on the terminal: zor-genkey --encrypt asks twice and asks
// again after a mismatch and after an empty line; zor-sign asks once for
// the key it reads; nothing typed is echoed. Three failed tries end the run
// before a key is made.
TEST(EncryptedKey, PromptsOnTheTerminal) {
  Workspace& ws = workspace();
  const fs::path dir = ws.path("tty.d");
  fs::create_directory(dir);
  const std::string pk = (dir / "pk").string(), sk = (dir / "sk").string();
  const std::string ask = "Passphrase for " + sk + ": ", again = "The same passphrase again: ";
  const TtyRun made = run_on_terminal("zor-genkey", {"--encrypt", pk, sk},
                                      {{ask, "first\n"},
                                       {again, "second\n"},
                                       {"differ.", ""},
                                       {ask, "\n"},
                                       {"empty.", ""},
                                       {ask, "typed secret\r"},  // the terminal turns CR into LF
                                       {again, "typed secret\n"}});
  EXPECT_EQ(made.status, 0) << made.shown;
  EXPECT_EQ(made.out, kBanner + kGenerated);
  EXPECT_EQ(made.shown.find("secret"), std::string::npos) << "echoed: " << made.shown;
  EXPECT_EQ(decrypt_record(record_bytes(sk), "typed secret").size(), size_t{ZOR_SECRETKEY_BYTES});

  const TtyRun signed_run =
      run_on_terminal("zor-sign", {"-q", sk, ws.get("msg").string()}, {{ask, "typed secret\n"}});
  EXPECT_EQ(signed_run.status, 0) << signed_run.shown;
  EXPECT_EQ(signed_run.out.rfind(kSigPrefix, 0), 0u) << signed_run.out;
  write_file(ws.path("tty.sig"), signed_run.out);
  const RunResult v =
      run_program("zor-verify", {pk, ws.path("tty.sig").string(), ws.get("msg").string()});
  EXPECT_EQ(v.out, kBanner + kVerified);

  const std::string other = (dir / "other.sk").string();
  const std::string ask_other = "Passphrase for " + other + ": ";
  const TtyRun refused = run_on_terminal(
      "zor-genkey", {(dir / "other.pk").string(), other, "--encrypt"},
      {{ask_other, "a\n"}, {again, "b\n"}, {ask_other, "\n"}, {ask_other, "c\n"}, {again, "d\n"}});
  EXPECT_EQ(refused.status, 255);
  EXPECT_EQ(refused.out, kBanner + kPassFail);
  EXPECT_NE(refused.shown.find("zor-genkey: /dev/tty: no passphrase in three tries"),
            std::string::npos)
      << refused.shown;
  EXPECT_FALSE(fs::exists(other));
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
