// Common frame of the zor-* programs: banner, one-line failure messages,
// exit status, and the seeding and randomness report of the programs that
// draw random bytes. Header-only; a program pays only for what it calls.
#pragma once

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zor/api.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ct.h"
#include "diag.h"
#include "entropy.h"
#include "fingerprint.h"
#include "keyread.h"
#include "params.h"
#include "utils.h"

namespace frame {

using namespace zor;

constexpr int kSeedBytes = ZOR_SEED_BYTES;
static_assert(kSeedBytes == 48, "the seed record's label names 48 bytes");

// heap_bytes owns a malloc'ed buffer, so that every return path releases
// it; fail and finish end the process without running destructors.
struct heap_free {
  void operator()(unsigned char* p) const { std::free(p); }
};
using heap_bytes = std::unique_ptr<unsigned char, heap_free>;

// The secret buffer of the run, cleared by finish on every way out (exit
// does not unwind, so owners on the stack would not run).
struct SecretRegion {
  unsigned char* p = nullptr;
  size_t n = 0;
};
inline SecretRegion& secret_region() {
  static SecretRegion r;
  return r;
}

// hold_secret names |n| bytes at |p| as the buffer that finish clears.
inline void hold_secret(unsigned char* p, size_t n) {
  secret_region() = {p, n};
}

inline void clear_secret() {
  SecretRegion& r = secret_region();
  if (r.p != nullptr) ct::secure_zero(r.p, r.n);
}

// keep_secrets_in makes the process non-dumpable (no core file, no ptrace
// by other processes of the user) and sets the core size limit to 0; a
// program calls it before it makes or reads a secret.
inline void keep_secrets_in() {
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

// output_failed ends a run whose standard output could not be written (a
// full disk, a closed pipe): not with status 0, but with -1 and a line on
// standard error that says why.
[[noreturn]] inline void output_failed(int err) {
  fprintf(stderr, "error writing standard output: %s\n", strerror(err));
  std::exit(-1);
}

// finish flushes standard output and ends the program with |status|.
[[noreturn]] inline void finish(int status) {
  clear_secret();
  if (fflush(stdout) != 0 || ferror(stdout)) output_failed(errno);
  std::exit(status);
}

// finish_keeping ends a successful run whose files are in place but still
// undoable (keyfile::Installed): only once all of standard output is written
// are they kept; when it cannot be written they are put back first, so that
// a run that ends with a failure status leaves them as they were.
template <class Files>
[[noreturn]] void finish_keeping(Files& files) {
  clear_secret();
  if (fflush(stdout) != 0 || ferror(stdout)) {
    const int err = errno;
    files.take_back();
    output_failed(err);
  }
  files.keep_until_exit();
  std::exit(0);
}

// fail prints |msg| as one line on standard output and ends with -1.
[[noreturn]] inline void fail(const char* msg) {
  puts(msg);
  finish(-1);
}

// print_report is the programs' report hook: the library's lines go to
// standard output where they always stood.
inline void print_report(const char* text) {
  fputs(text, stdout);
}

// quiet is set by -q / --quiet: the banner is left out, nothing else.
inline bool& quiet() {
  static bool q = false;
  return q;
}

// print_banner prints the parameter set and its sizes and installs the
// report hook. It also ignores SIGPIPE, so that a closed output pipe turns
// into a write error that finish reports instead of a silent kill.
inline void print_banner() {
  signal(SIGPIPE, SIG_IGN);
  zor_set_report(print_report);
  if (quiet()) {
    // Nothing is printed to find a closed standard output by, and a file
    // opened next would take its descriptor.
    if (fcntl(STDOUT_FILENO, F_GETFL) < 0) output_failed(EBADF);
    return;
  }
  printf("%s\n", ZOR_NAME);
  printf("sk size: %lu\n", static_cast<unsigned long>(ZOR_SECRETKEY_BYTES));
  printf("pk size: %d\n", ZOR_PUBLICKEY_BYTES);
  printf("hash size: %d\n", ZOR_HASH_BYTES);
  printf("signature size: %d\n\n", ZOR_SIGNATURE_BYTES);
  // Output that cannot be written (a closed descriptor, a full disk) ends the
  // run before anything else is done: zor-genkey must not replace a key pair
  // and then report that it failed.
  if (fflush(stdout) != 0) finish(-1);
}

// ---------------------------------------------------------------------------
// Command line. Options may come anywhere before "--"; after it every
// argument is a file name. "-" is a file name too: standard input where the
// program allows it.

// Program describes one program's command line.
struct Program {
  const char* name;     // as printed by --version
  const char* usage;    // the usage text, printed with a line break after it
  const char* options;  // the option block of --help
  int min_files, max_files;
  int stdin_file;                  // the file that may be "-" (index), or -1
  bool has_output;                 // takes -o FILE
  unsigned extra = 0;              // the further options it takes (kQuiet, ...)
  const char* synopsis = nullptr;  // the usage line of --help with every option
};

// The further options, as flags of Program::extra.
enum : unsigned {
  kQuiet = 1,           // -q, --quiet
  kEncrypt = 2,         // --encrypt
  kPassphraseFile = 4,  // --passphrase-file FILE
  kFingerprint = 8,     // --fingerprint SHA256:...
  kNoBanner = 16,       // the program prints no banner at all
};

// Args is a parsed command line: the file names in order and the options.
struct Args {
  std::vector<const char*> files;
  const char* output = nullptr;
  bool encrypt = false;
  const char* passphrase_file = nullptr;
  const char* fingerprint = nullptr;
  unsigned char pinned[fingerprint::kDigestBytes] = {};  // --fingerprint, decoded
};

[[noreturn]] inline void usage_failure(const Program& p) {
  print_banner();
  puts(p.usage);
  finish(-1);
}

// option_value takes the value of the option at argv[i] into |slot|; a
// second use, a missing value or an unusable one is a usage failure, named
// on standard error once (|complaint| keeps the first).
inline void option_value(const char*& slot, int& i, int argc, char** argv, std::string& complaint) {
  const std::string opt = argv[i];
  std::string problem;
  if (slot != nullptr) {
    problem = "option '" + opt + "' given twice";
  } else if (i + 1 >= argc) {
    problem = "option '" + opt + "' needs a value";
  } else {
    slot = argv[++i];
    if (std::string_view(slot) == "-" || *slot == '\0')
      problem = "bad value '" + std::string(slot) + "' for option '" + opt + "'";
  }
  if (complaint.empty()) complaint = problem;
}

// parse_args reads the command line. --help (or -h) anywhere before "--"
// prints the banner, the usage text and the options, and --version one line,
// both with status 0; an unknown option, -o without a file, "-" where no
// standard input is taken or a wrong number of files prints the banner and
// the usage text with status -1. Nothing is read or written before that.
inline Args parse_args(const Program& p, int argc, char** argv) {
  diag::set_program(p.name);
  Args a;
  bool help = false, version = false, options_done = false;
  std::string complaint;  // the first misused option, for standard error
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (options_done || arg == "-" || arg.empty() || arg[0] != '-') {
      a.files.push_back(argv[i]);
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "-h" || arg == "--help") {
      help = true;
    } else if (arg == "--version") {
      version = true;
    } else if (p.has_output && arg == "-o") {
      option_value(a.output, i, argc, argv, complaint);
    } else if ((p.extra & kQuiet) && (arg == "-q" || arg == "--quiet")) {
      quiet() = true;
    } else if ((p.extra & kEncrypt) && arg == "--encrypt") {
      a.encrypt = true;
    } else if ((p.extra & kPassphraseFile) && arg == "--passphrase-file") {
      option_value(a.passphrase_file, i, argc, argv, complaint);
    } else if ((p.extra & kFingerprint) && arg == "--fingerprint") {
      option_value(a.fingerprint, i, argc, argv, complaint);
      if (complaint.empty() && !fingerprint::parse(a.fingerprint, a.pinned))
        complaint = "malformed fingerprint '" + std::string(a.fingerprint) + "'";
    } else if (complaint.empty()) {
      complaint = "unknown option '" + std::string(arg) + "'";
    }
  }
  const bool unknown = !complaint.empty();
  if (p.extra & kNoBanner) quiet() = true;
  if (help) {
    print_banner();
    puts(p.synopsis != nullptr ? p.synopsis : p.usage);
    fputs(p.options, stdout);
    finish(0);
  }
  if (unknown) {
    diag::line(complaint);
    usage_failure(p);
  }
  if (version) {
    signal(SIGPIPE, SIG_IGN);
    printf("%s %s\n", p.name, ZOR_VERSION);
    finish(0);
  }
  const int n = static_cast<int>(a.files.size());
  if (n < p.min_files || n > p.max_files) usage_failure(p);
  for (int i = 0; i < n; ++i)
    if (i != p.stdin_file && std::string_view(a.files[i]) == "-") usage_failure(p);
  return a;
}

// seed_random_source seeds the program random source before any byte is
// drawn. With a seed file, the (cleared) |seed| takes its first 48 hex pairs
// and every drawn byte is recorded for the report; a missing, unreadable or
// short file ends the run before anything is written, since going on with
// zeros would make a key or signature anyone can recompute. Without one, the
// system generator seeds it, and a failure there ends the run.
inline void seed_random_source(unsigned char seed[kSeedBytes], const char* seed_file) {
  memset(seed, 0, kSeedBytes);
  if (seed_file != nullptr) {
    keyread::read_seed(seed, kSeedBytes, seed_file);  // or the run ends, saying why
    prng_seed(seed, kSeedBytes);
    prng_dump_set(1);
    return;
  }
  if (prng_seed_file("/dev/random") == -1) fail("fail to read system randomness.");
}

// check_record ends the run right after a call that drew random bytes when
// the record of those bytes failed to grow: the report would miss some.
inline void check_record() {
  unsigned char* record = nullptr;
  if (prng_dump(&record) < 0) fail("alloc for recording randomness fail.");
}

// print_randomness_report prints, after the result line of a seeded run, the
// seed and every random byte drawn, both as hex records.
inline void print_randomness_report(const unsigned char seed[kSeedBytes]) {
  printf("\n");
  byte_fdump(stdout, "random seed[48] ", seed, kSeedBytes);
  unsigned char* used = nullptr;
  const int n = prng_dump(&used);
  printf("\nused randomness[%d] ", n);
  byte_fdump(stdout, "", used, n > 0 ? static_cast<unsigned>(n) : 0u);
  printf("\n");
}

// stream_message gives the file at |path| ("-": standard input) to the
// started |state| in pieces of 1 MiB, so a file of any size takes constant
// memory. False if the file cannot be opened or read, or the buffer not
// allocated.
inline bool stream_message(zor_sign_state* state, const char* path) {
  constexpr size_t kPiece = size_t{1} << 20;
  heap_bytes buf(static_cast<unsigned char*>(std::malloc(kPiece)));
  if (!buf) return false;
  const bool from_stdin = std::string_view(path) == "-";
  FILE* fp = from_stdin ? stdin : fopen(path, "rb");
  if (fp == nullptr) return false;
  size_t got;
  bool ok = true;
  while (ok && (got = fread(buf.get(), 1, kPiece, fp)) > 0)
    ok = zor_sign_update(state, buf.get(), got) == 0;
  ok = ok && !ferror(fp);
  if (!from_stdin) fclose(fp);
  return ok;
}

}  // namespace frame
