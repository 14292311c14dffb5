// zor-kat: writes the known-answer files PQCsignKAT_<sk bytes>.req and .rsp.
//
// A CTR_DRBG seeded with the bytes 0..47 yields, per record, a 48-byte seed
// and a message of 33 * (count + 1) bytes. Each response record re-seeds the
// generator with its seed before key generation, so every key pair and
// signature is a fixed function of that seed.
#include <sys/stat.h>
#include <unistd.h>
#include <zor/api.h>
#include <zor/rng.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "params.h"

namespace {

constexpr int kDefaultCount = 100;
// The messages of all records are kept in memory (33 * N * (N + 1) / 2 bytes).
constexpr int kMaxCount = 1000;
constexpr unsigned kSeedBytes = ZOR_SEED_BYTES;
constexpr unsigned kMsgStep = 33;

const char kUsage[] =
    "Usage: zor-kat [--count N] [--dir DIR]\n"
    "       zor-kat -h|--help|--version\n"
    "  Writes PQCsignKAT_%d.req and PQCsignKAT_%d.rsp into DIR (default: the\n"
    "  current directory) with N records (default %d, at most %d).\n";

// Two upper-case hex digits per byte value.
struct HexPairs {
  std::array<char, 512> digit{};
  constexpr HexPairs() {
    constexpr char kDigits[] = "0123456789ABCDEF";
    for (int i = 0; i < 256; ++i) {
      digit[2 * i] = kDigits[i >> 4];
      digit[2 * i + 1] = kDigits[i & 15];
    }
  }
};
constexpr HexPairs kHex;

// A buffered output file that remembers the first error; close() reports it.
// The text goes to a new temporary file beside the path (created
// exclusively, so never through a link planted there) and is renamed over
// the path when complete: a symbolic link at the path is replaced, its
// target is never written, and a failed run leaves the path as it was.
class KatFile {
 public:
  KatFile() = default;
  KatFile(const KatFile&) = delete;
  KatFile& operator=(const KatFile&) = delete;
  ~KatFile() {
    if (fp_ != nullptr) std::fclose(fp_);
    if (!temp_.empty()) unlink(temp_.c_str());
  }

  bool open(const std::string& path) {
    path_ = path;
    std::string name = path + ".XXXXXX";
    const int fd = mkstemp(name.data());  // O_CREAT | O_EXCL, mode 0600
    if (fd < 0) return fail();
    temp_ = name;
    const mode_t mask = umask(0);
    umask(mask);
    fp_ = fchmod(fd, 0644 & ~mask) == 0 ? fdopen(fd, "w") : nullptr;
    if (fp_ == nullptr) {
      fail();
      ::close(fd);
      return false;
    }
    return true;
  }

  void text(const char* s) { put(s, std::strlen(s)); }

  void number(const char* label, unsigned long long v) {
    char line[64];
    int n = std::snprintf(line, sizeof line, "%s = %llu\n", label, v);
    put(line, static_cast<size_t>(n));
  }

  // "label = HEX\n", encoded in chunks rather than one formatted print per
  // byte.
  void hex(const char* label, const unsigned char* v, size_t len) {
    text(label);
    text(" = ");
    constexpr size_t kChunk = 1 << 15;
    char out[2 * kChunk];
    for (size_t off = 0; off < len; off += kChunk) {
      size_t n = len - off < kChunk ? len - off : kChunk;
      for (size_t i = 0; i < n; ++i) std::memcpy(out + 2 * i, &kHex.digit[2 * v[off + i]], 2);
      put(out, 2 * n);
    }
    text("\n");
  }

  // Flushes and closes; false (with errno_ set) if any write or the close
  // failed.
  bool close() {
    if (fp_ == nullptr) return false;
    bool ok = !failed_ && std::fflush(fp_) == 0 && !std::ferror(fp_) && fsync(fileno(fp_)) == 0;
    if (!ok && !failed_) fail();
    FILE* fp = fp_;
    fp_ = nullptr;
    if (std::fclose(fp) != 0 && !failed_) fail();
    if (!failed_ && std::rename(temp_.c_str(), path_.c_str()) != 0) fail();
    if (!failed_) temp_.clear();
    return !failed_;
  }

  const std::string& path() const { return path_; }
  const char* error() const { return std::strerror(errno_); }

 private:
  void put(const char* s, size_t n) {
    if (failed_ || n == 0) return;
    if (std::fwrite(s, 1, n, fp_) != n) fail();
  }
  bool fail() {
    if (!failed_) errno_ = errno != 0 ? errno : EIO;
    failed_ = true;
    return false;
  }

  FILE* fp_ = nullptr;
  std::string path_, temp_;
  bool failed_ = false;
  int errno_ = 0;
};

struct Options {
  int count = kDefaultCount;
  std::string dir = ".";
};

void usage(FILE* to) {
  std::fprintf(to, kUsage, CRYPTO_SECRETKEYBYTES, CRYPTO_SECRETKEYBYTES, kDefaultCount, kMaxCount);
}

// Returns 0 to run, 1 after --help or --version, -1 on a bad command line.
int parse_args(Options* opt, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      usage(stdout);
      return 1;
    }
    if (arg == "--version") {
      std::printf("zor-kat %s\n", ZOR_VERSION);
      return 1;
    }
    if ((arg == "--count" || arg == "--dir") && i + 1 >= argc) {
      std::fprintf(stderr, "zor-kat: %s needs a value\n", arg.c_str());
      return -1;
    }
    if (arg == "--count") {
      const char* v = argv[++i];
      char* end = nullptr;
      errno = 0;
      long n = std::strtol(v, &end, 10);
      if (errno != 0 || end == v || *end != '\0' || n < 1 || n > kMaxCount) {
        std::fprintf(stderr, "zor-kat: --count wants a whole number from 1 to %d, not \"%s\"\n",
                     kMaxCount, v);
        return -1;
      }
      opt->count = static_cast<int>(n);
    } else if (arg == "--dir") {
      opt->dir = argv[++i];
      if (opt->dir.empty()) {
        std::fprintf(stderr, "zor-kat: --dir wants a directory name\n");
        return -1;
      }
    } else {
      std::fprintf(stderr, "zor-kat: unknown argument \"%s\"\n", arg.c_str());
      return -1;
    }
  }
  return 0;
}

struct Request {
  unsigned char seed[kSeedBytes];
  std::vector<unsigned char> msg;
};

// Draws every record's seed and message from the generator seeded with 0..47.
std::vector<Request> draw_requests(int count) {
  unsigned char entropy[kSeedBytes];
  for (unsigned i = 0; i < kSeedBytes; ++i) entropy[i] = static_cast<unsigned char>(i);
  randombytes_init(entropy, nullptr, 256);
  std::vector<Request> reqs(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    Request& r = reqs[static_cast<size_t>(i)];
    randombytes(r.seed, kSeedBytes);
    r.msg.resize(kMsgStep * static_cast<size_t>(i + 1));
    randombytes(r.msg.data(), r.msg.size());
  }
  return reqs;
}

bool report_io(KatFile& f) {
  std::fprintf(stderr, "zor-kat: cannot write %s: %s\n", f.path().c_str(), f.error());
  return false;
}

bool write_requests(const std::string& path, const std::vector<Request>& reqs) {
  KatFile f;
  if (!f.open(path)) return report_io(f);
  for (size_t i = 0; i < reqs.size(); ++i) {
    f.number("count", i);
    f.hex("seed", reqs[i].seed, kSeedBytes);
    f.number("mlen", reqs[i].msg.size());
    f.hex("msg", reqs[i].msg.data(), reqs[i].msg.size());
    f.text("pk =\nsk =\nsmlen =\nsm =\n\n");
  }
  if (!f.close()) return report_io(f);
  return true;
}

void progress(int done, int total) {
  if (isatty(STDERR_FILENO)) {
    std::fprintf(stderr, "\rzor-kat: %d/%d records", done, total);
    if (done == total) std::fputc('\n', stderr);
  } else {
    std::fprintf(stderr, "zor-kat: record %d of %d done\n", done, total);
  }
}

// Key pair, signature and verification of one record; false after a message.
bool answer(int count, const Request& r, std::vector<unsigned char>& pk,
            std::vector<unsigned char>& sk, std::vector<unsigned char>& sm,
            unsigned long long* smlen) {
  randombytes_init(r.seed, nullptr, 256);
  int ret = crypto_sign_keypair(pk.data(), sk.data());
  if (ret != 0) {
    std::fprintf(stderr, "zor-kat: crypto_sign_keypair failed (%d) at count = %d\n", ret, count);
    return false;
  }
  const unsigned long long mlen = r.msg.size();
  sm.resize(mlen + CRYPTO_BYTES);
  ret = crypto_sign(sm.data(), smlen, r.msg.data(), mlen, sk.data());
  if (ret != 0 || *smlen != mlen + CRYPTO_BYTES) {
    std::fprintf(stderr, "zor-kat: crypto_sign failed (%d, smlen %llu) at count = %d\n", ret,
                 *smlen, count);
    return false;
  }
  std::vector<unsigned char> m(sm.size());
  unsigned long long mlen1 = 0;
  ret = crypto_sign_open(m.data(), &mlen1, sm.data(), *smlen, pk.data());
  if (ret != 0) {
    std::fprintf(stderr, "zor-kat: crypto_sign_open rejected the signature at count = %d\n", count);
    return false;
  }
  if (mlen1 != mlen || std::memcmp(m.data(), r.msg.data(), mlen) != 0) {
    std::fprintf(stderr,
                 "zor-kat: crypto_sign_open returned a different message at "
                 "count = %d\n",
                 count);
    return false;
  }
  return true;
}

bool write_responses(const std::string& path, const std::vector<Request>& reqs) {
  KatFile f;
  if (!f.open(path)) return report_io(f);
  f.text("# " CRYPTO_ALGNAME "\n\n");
  std::vector<unsigned char> pk(CRYPTO_PUBLICKEYBYTES), sk(CRYPTO_SECRETKEYBYTES), sm;
  const int total = static_cast<int>(reqs.size());
  for (int i = 0; i < total; ++i) {
    const Request& r = reqs[static_cast<size_t>(i)];
    unsigned long long smlen = 0;
    if (!answer(i, r, pk, sk, sm, &smlen)) return false;
    f.number("count", static_cast<unsigned long long>(i));
    f.hex("seed", r.seed, kSeedBytes);
    f.number("mlen", r.msg.size());
    f.hex("msg", r.msg.data(), r.msg.size());
    f.hex("pk", pk.data(), pk.size());
    f.hex("sk", sk.data(), sk.size());
    f.number("smlen", smlen);
    f.hex("sm", sm.data(), smlen);
    f.text("\n");
    progress(i + 1, total);
  }
  if (!f.close()) return report_io(f);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // The library's lines (the inversion's diagnostics) go to standard output.
  zor_set_report([](const char* text) { std::fputs(text, stdout); });
  // Every failure ends with 255, as the other programs' do.
  constexpr int kFailure = 255;
  Options opt;
  int parsed = parse_args(&opt, argc, argv);
  if (parsed != 0) {
    if (parsed < 0) usage(stderr);
    if (parsed > 0 && (std::fflush(stdout) != 0 || std::ferror(stdout))) return kFailure;
    return parsed > 0 ? 0 : kFailure;
  }
  const std::string base = opt.dir + "/PQCsignKAT_" + std::to_string(CRYPTO_SECRETKEYBYTES);
  std::vector<Request> reqs = draw_requests(opt.count);
  if (!write_requests(base + ".req", reqs)) return kFailure;
  if (!write_responses(base + ".rsp", reqs)) return kFailure;
  return 0;
}
