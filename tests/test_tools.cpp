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
#include <vector>

#include "attest.h"
#include "entropy.h"
#include "params.h"
#include "sign.h"
#include "utils.h"

using namespace zor;

extern char** environ;

namespace fs = std::filesystem;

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
  Workspace() {
    std::string tmpl = (fs::temp_directory_path() / "zor-tools-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir_ = tmpl;
  }
  ~Workspace() { fs::remove_all(dir_); }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  const fs::path& dir() const { return dir_; }
  fs::path path(const std::string& name) const { return dir_ / name; }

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
    if (arg == "@dir") return dir_.string();
    if (arg.rfind("@new:", 0) == 0) return path(arg.substr(5)).string();
    return get(arg.substr(1)).string();
  }

 private:
  fs::path dir_;
  std::set<std::string> made_;
};

Workspace& workspace() {
  static Workspace ws;
  return ws;
}

enum class Output { File, DevFull, ClosedPipe };

struct RunResult {
  int status = -1000;  // exit status, or minus the signal number
  std::string out, err;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// run_program starts ZOR_TOOLS_DIR/|program| with |args|, standard output
// going to a file, to /dev/full or into a pipe whose reading end is closed.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      Output output = Output::File) {
  Workspace& ws = workspace();
  static int serial = 0;
  const std::string tag = std::to_string(++serial);
  const fs::path out_path = ws.path("stdout." + tag), err_path = ws.path("stderr." + tag);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipe_fds[2] = {-1, -1};
  if (output == Output::ClosedPipe) {
    if (pipe(pipe_fds) != 0) std::abort();
    close(pipe_fds[0]);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  } else {
    const char* target = output == Output::DevFull ? "/dev/full" : out_path.c_str();
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, target, O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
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

  RunResult r;
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (pipe_fds[1] >= 0) close(pipe_fds[1]);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << exe << ": " << strerror(rc);
    return r;
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -WTERMSIG(wstatus);
  if (output == Output::File) r.out = read_file(out_path);
  r.err = read_file(err_path);
  fs::remove(out_path);
  fs::remove(err_path);
  return r;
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

const std::map<std::string, FileMaker>& file_makers() {
  static const std::map<std::string, FileMaker> makers = {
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
      {"pk.noeq",
       [](Workspace&, const fs::path& p) { write_file(p, kPkLabel + " " + hex(synthetic().pk)); }},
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
      {"seed.noeq",
       [](Workspace&, const fs::path& p) { write_file(p, "seed " + hex(seed_bytes(48))); }},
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
  };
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
  bool needs_non_root = false;  // the case rests on file permissions, which root ignores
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

// check_signed_seeded: the output verifies, draws 8 + 16 per attempt, and
// a second run prints the same.
void check_signed_seeded(const RunResult& r, Workspace& ws, const std::string& msg) {
  verifies(r, ws, msg);
  const long n = used_randomness(r.out);
  EXPECT_EQ((n - 8) % 16, 0);
  EXPECT_GE(n, 24);
  const RunResult again =
      run_program("zor-sign", {ws.get("real.sk").string(), ws.get(msg).string(), ws.get("seed")});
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
    {"genkey_short_seed",
     "zor-genkey",
     {"@new:gen.pk", "@new:gen.sk", "@seed.short"},
     kReadSeedFail + kGenerated + seed_report(20),
     0,
     Output::File,
     0,
     Match::Prefix},
    {"genkey_missing_seed",
     "zor-genkey",
     {"@new:gen.pk", "@new:gen.sk", "@missing"},
     kReadSeedFail + kGenerated + seed_report(0),
     0,
     Output::File,
     0,
     Match::Prefix},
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
     {"@new:nodir/pk", "@new:gen.sk", "@seed"},
     "fail to open public key file.\n",
     255,
     Output::File,
     0,
     Match::Exact,
     [](const RunResult&, Workspace& ws) { EXPECT_FALSE(fs::exists(ws.path("gen.sk"))); }},
    {"genkey_secret_key_dir_missing",
     "zor-genkey",
     {"@new:gen.pk", "@new:nodir/sk", "@seed"},
     "fail to open secret key file.\n",
     255,
     Output::File,
     0,
     Match::Exact,
     [](const RunResult&, Workspace& ws) {
       EXPECT_EQ(key_bytes(ws.path("gen.pk")), ZOR_PUBLICKEY_BYTES);
     }},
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

    {"genkey_empty_seed",
     "zor-genkey",
     {"@new:e.pk", "@new:e.sk", "@empty.msg"},
     kReadSeedFail + kGenerated + seed_report(0),
     0,
     Output::File,
     0,
     Match::Prefix},
    {"genkey_seed_without_equals",
     "zor-genkey",
     {"@new:e.pk", "@new:e.sk", "@seed.noeq"},
     kReadSeedFail + kGenerated + seed_report(0),
     0,
     Output::File,
     0,
     Match::Prefix},
    {"genkey_seed_47_pairs",
     "zor-genkey",
     {"@new:e.pk", "@new:e.sk", "@seed.47"},
     kReadSeedFail + kGenerated + seed_report(47),
     0,
     Output::File,
     0,
     Match::Prefix},
    {"genkey_seed_upper_case",
     "zor-genkey",
     {"@new:u.pk", "@new:u.sk", "@seed.upper"},
     kGenerated + seed_report(48),
     0,
     Output::File,
     0,
     Match::Prefix,
     same_output_as("zor-genkey", {"@new:l.pk", "@new:l.sk", "@seed"})},
    {"genkey_directory_as_seed",
     "zor-genkey",
     {"@new:e.pk", "@new:e.sk", "@dir"},
     kReadSeedFail + kGenerated + seed_report(0),
     0,
     Output::File,
     0,
     Match::Prefix},
    {"genkey_unreadable_seed",
     "zor-genkey",
     {"@new:e.pk", "@new:e.sk", "@unreadable"},
     kReadSeedFail + kGenerated + seed_report(0),
     0,
     Output::File,
     0,
     Match::Prefix,
     nullptr,
     true},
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
     [](const RunResult&, Workspace& ws) {
       EXPECT_EQ(key_bytes(ws.path("d.pk")), ZOR_PUBLICKEY_BYTES);
     }},
    {"genkey_seeded_report_to_dev_full",
     "zor-genkey",
     {"@new:f.pk", "@new:f.sk", "@seed"},
     "",
     255,
     Output::DevFull,
     1,
     Match::Exact,
     [](const RunResult&, Workspace& ws) {  // the keys were complete before the report
       EXPECT_EQ(key_bytes(ws.path("f.pk")), ZOR_PUBLICKEY_BYTES);
       EXPECT_EQ(key_bytes(ws.path("f.sk")), ZOR_SECRETKEY_BYTES);
     }},

    {"sign_no_args", "zor-sign", {}, kSignUsage, 255},
    {"sign_four_args", "zor-sign", {"@real.sk", "@msg", "@seed", "@seed"}, kSignUsage, 255},
    {"sign_seeded",
     "zor-sign",
     {"@real.sk", "@msg", "@seed"},
     kSigPrefix,
     0,
     Output::File,
     0,
     Match::Prefix,
     [](const RunResult& r, Workspace& ws) { check_signed_seeded(r, ws, "msg"); }},
    {"sign_seeded_empty_message",
     "zor-sign",
     {"@real.sk", "@empty.msg", "@seed"},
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
    {"sign_short_seed_reported_first",
     "zor-sign",
     {"@missing", "@msg", "@seed.short"},
     kReadSeedFail + "fail to open secret key file.\n",
     255},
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
    {"sign_all_zero_key", "zor-sign", {"@zero.sk", "@msg", "@seed"}, "sign() fail.\n", 255},
    {"sign_to_full_device", "zor-sign", {"@real.sk", "@msg"}, "", 255, Output::DevFull, 1},

    {"sign_empty_key", "zor-sign", {"@empty.msg", "@msg"}, kLoadKeyFail, 255},
    {"sign_key_without_equals", "zor-sign", {"@real.sk.noeq", "@msg"}, kLoadKeyFail, 255},
    {"sign_binary_key", "zor-sign", {"@binary", "@msg"}, kLoadKeyFail, 255},
    {"sign_directory_as_key", "zor-sign", {"@dir", "@msg"}, kLoadKeyFail, 255},
    {"sign_directory_as_message", "zor-sign", {"@real.sk", "@dir"}, kReadMsgFail, 255},
    {"sign_key_upper_case",
     "zor-sign",
     {"@real.sk.upper", "@msg", "@seed"},
     kSigPrefix,
     0,
     Output::File,
     0,
     Match::Prefix,
     same_output_as("zor-sign", {"@real.sk", "@msg", "@seed"})},
    {"sign_key_one_pair_long",
     "zor-sign",
     {"@real.sk.long", "@msg", "@seed"},
     kSigPrefix,
     0,
     Output::File,
     0,
     Match::Prefix,
     same_output_as("zor-sign", {"@real.sk", "@msg", "@seed"})},
    {"sign_seed_upper_case",
     "zor-sign",
     {"@real.sk", "@msg", "@seed.upper"},
     kSigPrefix,
     0,
     Output::File,
     0,
     Match::Prefix,
     same_output_as("zor-sign", {"@real.sk", "@msg", "@seed"})},
    // The label is never read: a public key loads as a secret key (its first
    // 94,757 bytes), and what it signs does not verify.
    {"sign_public_key_as_secret_key",
     "zor-sign",
     {"@real.pk", "@msg", "@seed"},
     kSigPrefix,
     0,
     Output::File,
     0,
     Match::Prefix,
     [](const RunResult& r, Workspace& ws) {
       const fs::path sig = ws.path("pk-signed.sig");
       write_file(sig, r.out);
       const RunResult v = run_program(
           "zor-verify", {ws.get("real.pk").string(), sig.string(), ws.get("msg").string()});
       EXPECT_EQ(v.status, 255);
       EXPECT_EQ(v.out, kBanner + "Verification fail.\n");
     }},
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
  Workspace& ws = workspace();
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(ws.resolve(a));
  const RunResult r = run_program(c.program, args, c.output);

  EXPECT_EQ(r.status, c.status);
  if (c.output == Output::File) {
    const std::string expected = kBanner + c.out;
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
