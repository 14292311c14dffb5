// zor-kat end to end: the request and response files of a two-record run are
// parsed strictly, every record is checked against the library, a second run
// must write the same bytes, and the response file must match the recorded
// SHA-256.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/wait.h>
#include <zor/api.h>
#include <zor/rng.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "short_run.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using zor_test::read_file;
using zor_test::TempDir;

const std::string kTool = ZOR_TOOLS_DIR "/zor-kat";
const std::string kBase = "PQCsignKAT_" + std::to_string(CRYPTO_SECRETKEYBYTES);
const std::string kHashFile = ZOR_TEST_DATA "/kat_sha256.txt";
const std::string kOneRecordHashFile = ZOR_TEST_DATA "/kat1_sha256.txt";
constexpr int kCount = 2;

struct ToolRun {
  int status = -1;  // exit status, or -1 if the program did not exit normally
  std::string out;  // what it wrote on standard output
  std::string err;  // what it wrote on standard error
};

// Runs zor-kat with |args| (and the environment settings |env|); standard
// output and error go to files in |scratch|, or standard output to |out_to|.
ToolRun run_kat(const std::string& args, const std::string& scratch, const std::string& env = "",
                const std::string& out_to = "") {
  const std::string out_path = out_to.empty() ? scratch + "/stdout.txt" : out_to;
  const std::string err_path = scratch + "/stderr.txt";
  const std::string cmd =
      env + " '" + kTool + "' " + args + " >'" + out_path + "' 2>'" + err_path + "'";
  const int rc = std::system(cmd.c_str());
  ToolRun r;
  if (rc != -1 && WIFEXITED(rc)) r.status = WEXITSTATUS(rc);
  if (out_to.empty()) r.out = read_file(out_path);
  r.err = read_file(err_path);
  return r;
}

bool decode_hex(const std::string& s, Bytes* out) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // lower case is not what the tool writes
  };
  if (s.size() % 2 != 0) return false;
  out->resize(s.size() / 2);
  for (size_t i = 0; i < out->size(); ++i) {
    int hi = digit(s[2 * i]), lo = digit(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    (*out)[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return true;
}

// Reads a KAT file line by line, demanding exact labels in order.
class KatReader {
 public:
  explicit KatReader(std::string text) : text_(std::move(text)) {}

  bool line(std::string* out) {
    if (pos_ >= text_.size()) return false;
    size_t end = text_.find('\n', pos_);
    if (end == std::string::npos) return false;  // every line ends with a line break
    *out = text_.substr(pos_, end - pos_);
    pos_ = end + 1;
    return true;
  }
  void expect_line(const std::string& want) {
    std::string got;
    ASSERT_TRUE(line(&got)) << "missing line \"" << want << "\"";
    ASSERT_EQ(got, want);
  }
  void value(const std::string& label, std::string* v) {
    std::string got;
    ASSERT_TRUE(line(&got)) << "missing \"" << label << " = \" line";
    const std::string prefix = label + " = ";
    ASSERT_EQ(got.compare(0, prefix.size(), prefix), 0)
        << "expected \"" << prefix << "\", got \"" << got.substr(0, 40) << "\"";
    *v = got.substr(prefix.size());
  }
  void number(const std::string& label, unsigned long long* n) {
    std::string v;
    ASSERT_NO_FATAL_FAILURE(value(label, &v));
    ASSERT_FALSE(v.empty());
    ASSERT_EQ(v.find_first_not_of("0123456789"), std::string::npos) << label << " = " << v;
    *n = std::stoull(v);
  }
  void hex(const std::string& label, Bytes* b) {
    std::string v;
    ASSERT_NO_FATAL_FAILURE(value(label, &v));
    ASSERT_TRUE(decode_hex(v, b)) << label << " is not upper-case hex pairs";
  }
  bool at_end() const { return pos_ == text_.size(); }

 private:
  std::string text_;
  size_t pos_ = 0;
};

struct Record {
  unsigned long long count = 0, mlen = 0, smlen = 0;
  Bytes seed, msg, pk, sk, sm;
};

// read_head reads the fields that request and response records share.
void read_head(KatReader& r, Record* rec) {
  ASSERT_NO_FATAL_FAILURE(r.number("count", &rec->count));
  ASSERT_NO_FATAL_FAILURE(r.hex("seed", &rec->seed));
  ASSERT_NO_FATAL_FAILURE(r.number("mlen", &rec->mlen));
  ASSERT_NO_FATAL_FAILURE(r.hex("msg", &rec->msg));
}

void parse_requests(const std::string& text, std::vector<Record>* out) {
  KatReader r(text);
  for (int i = 0; i < kCount; ++i) {
    Record rec;
    ASSERT_NO_FATAL_FAILURE(read_head(r, &rec));
    for (const char* empty : {"pk =", "sk =", "smlen =", "sm =", ""})
      ASSERT_NO_FATAL_FAILURE(r.expect_line(empty));
    out->push_back(std::move(rec));
  }
  EXPECT_TRUE(r.at_end()) << "text after the last request record";
}

void parse_responses(const std::string& text, std::vector<Record>* out) {
  KatReader r(text);
  ASSERT_NO_FATAL_FAILURE(r.expect_line("# " CRYPTO_ALGNAME));
  ASSERT_NO_FATAL_FAILURE(r.expect_line(""));
  for (int i = 0; i < kCount; ++i) {
    Record rec;
    ASSERT_NO_FATAL_FAILURE(read_head(r, &rec));
    ASSERT_NO_FATAL_FAILURE(r.hex("pk", &rec.pk));
    ASSERT_NO_FATAL_FAILURE(r.hex("sk", &rec.sk));
    ASSERT_NO_FATAL_FAILURE(r.number("smlen", &rec.smlen));
    ASSERT_NO_FATAL_FAILURE(r.hex("sm", &rec.sm));
    ASSERT_NO_FATAL_FAILURE(r.expect_line(""));
    out->push_back(std::move(rec));
  }
  EXPECT_TRUE(r.at_end()) << "text after the last response record";
}

std::string sha256_hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) != 1) return "";
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += kDigits[md[i] >> 4];
    out += kDigits[md[i] & 15];
  }
  return out;
}

// One run of the tool into its own temporary directory. A test process
// makes a run only when a test asks for it (each run makes two key pairs).
struct KatRun {
  TempDir dir{"zor-kat-test"}, scratch{"zor-kat-test"};
  ToolRun run;
  std::string req, rsp;
  explicit KatRun(const std::string& env, int count = kCount) {
    run = run_kat("--count " + std::to_string(count) + " --dir '" + dir.path().string() + "'",
                  scratch.path().string(), env);
    req = read_file(dir.path().string() + "/" + kBase + ".req");
    rsp = read_file(dir.path().string() + "/" + kBase + ".rsp");
  }
};

// The first run signs on one thread, the second on four: the files must
// not depend on it.
const KatRun& first_run() {
  static const KatRun run("ZOR_THREADS=1");
  return run;
}
const KatRun& second_run() {
  static const KatRun run("ZOR_THREADS=4");
  return run;
}

void require_success(const KatRun& k) {
  ASSERT_EQ(k.run.status, 0) << k.run.err;
}

TEST(KatFiles, RequestsComeFromTheFixedEntropy) {
  const KatRun& k = first_run();
  ASSERT_NO_FATAL_FAILURE(require_success(k));
  std::vector<Record> reqs, rsps;
  ASSERT_NO_FATAL_FAILURE(parse_requests(k.req, &reqs));
  ASSERT_NO_FATAL_FAILURE(parse_responses(k.rsp, &rsps));
  unsigned char entropy[48];
  for (int i = 0; i < 48; ++i) entropy[i] = static_cast<unsigned char>(i);
  randombytes_init(entropy, nullptr, 256);
  for (int i = 0; i < kCount; ++i) {
    SCOPED_TRACE("count = " + std::to_string(i));
    Bytes seed(48), msg(33 * static_cast<size_t>(i + 1));
    randombytes(seed.data(), seed.size());
    randombytes(msg.data(), msg.size());
    const Record& q = reqs[static_cast<size_t>(i)];
    EXPECT_EQ(q.count, static_cast<unsigned long long>(i));
    EXPECT_EQ(q.seed, seed);
    EXPECT_EQ(q.mlen, msg.size());
    EXPECT_EQ(q.msg, msg);
    const Record& a = rsps[static_cast<size_t>(i)];
    EXPECT_EQ(a.count, q.count);
    EXPECT_EQ(a.seed, q.seed);
    EXPECT_EQ(a.mlen, q.mlen);
    EXPECT_EQ(a.msg, q.msg);
  }
}

TEST(KatFiles, EveryResponseVerifies) {
  const KatRun& k = first_run();
  ASSERT_NO_FATAL_FAILURE(require_success(k));
  std::vector<Record> rsps;
  ASSERT_NO_FATAL_FAILURE(parse_responses(k.rsp, &rsps));
  for (const Record& rec : rsps) {
    SCOPED_TRACE("count = " + std::to_string(rec.count));
    ASSERT_EQ(rec.pk.size(), static_cast<size_t>(CRYPTO_PUBLICKEYBYTES));
    ASSERT_EQ(rec.sk.size(), static_cast<size_t>(CRYPTO_SECRETKEYBYTES));
    ASSERT_EQ(rec.msg.size(), rec.mlen);
    ASSERT_EQ(rec.smlen, rec.mlen + CRYPTO_BYTES);
    ASSERT_EQ(rec.sm.size(), rec.smlen);
    ASSERT_TRUE(std::equal(rec.msg.begin(), rec.msg.end(), rec.sm.begin()));
    EXPECT_EQ(rec.pk.back(), 0x10);
    EXPECT_EQ(rec.sk.back(), 0x10);

    Bytes m(rec.sm.size());
    unsigned long long mlen = 0;
    ASSERT_EQ(crypto_sign_open(m.data(), &mlen, rec.sm.data(), rec.smlen, rec.pk.data()), 0);
    ASSERT_EQ(mlen, rec.mlen);
    EXPECT_TRUE(std::equal(rec.msg.begin(), rec.msg.end(), m.begin()));

    Bytes bad = rec.sm;
    bad[rec.mlen] ^= 0x01;  // first bit of the signature head
    EXPECT_NE(crypto_sign_open(m.data(), &mlen, bad.data(), rec.smlen, rec.pk.data()), 0);
  }
}

// The tool re-seeds with the record's seed right before key generation.
TEST(KatFiles, SeedDeterminesTheKeyPair) {
  const KatRun& k = first_run();
  ASSERT_NO_FATAL_FAILURE(require_success(k));
  std::vector<Record> rsps;
  ASSERT_NO_FATAL_FAILURE(parse_responses(k.rsp, &rsps));
  const Record& rec = rsps.front();
  Bytes pk(CRYPTO_PUBLICKEYBYTES), sk(CRYPTO_SECRETKEYBYTES);
  randombytes_init(rec.seed.data(), nullptr, 256);
  ASSERT_EQ(crypto_sign_keypair(pk.data(), sk.data()), 0);
  EXPECT_TRUE(pk == rec.pk) << "public key of count = 0 differs";
  EXPECT_TRUE(sk == rec.sk) << "secret key of count = 0 differs";
}

TEST(KatFiles, SecondRunWritesTheSameBytes) {
  const KatRun& a = first_run();
  ASSERT_NO_FATAL_FAILURE(require_success(a));
  const KatRun& b = second_run();
  ASSERT_NO_FATAL_FAILURE(require_success(b));
  EXPECT_FALSE(a.rsp.empty());
  EXPECT_TRUE(a.req == b.req);
  EXPECT_TRUE(a.rsp == b.rsp);
  EXPECT_NE(a.run.err.find("record 2 of 2"), std::string::npos) << a.run.err;
}

void expect_recorded_hash(const KatRun& k, const std::string& hash_file = kHashFile) {
  ASSERT_NO_FATAL_FAILURE(require_success(k));
  const std::string got = sha256_hex(k.rsp);
  ASSERT_EQ(got.size(), 64u);
  std::ifstream in(hash_file);
  ASSERT_TRUE(in.good()) << hash_file << " is missing: once key generation and signing are "
                         << "known to be correct, record this SHA-256 of the --count 2 "
                         << "response file there: " << got;
  std::string word, want;
  while (in >> word) {
    if (word[0] == '#') {
      std::getline(in, word);  // comment line
      continue;
    }
    want = word;
    break;
  }
  ASSERT_EQ(want.size(), 64u) << "no SHA-256 in " << hash_file;
  EXPECT_EQ(got, want) << "the response file changed (" << hash_file << ")";
}

// Signed on one thread and on four, the response file has the recorded
// SHA-256. A regression pin: the hash is of this implementation's own output,
// recorded once, not an independent known answer. It catches any change of
// the bytes that key generation and signing draw or write; a deliberate
// change of those re-records it (tests/data/kat_sha256.txt).
// A short run (the portable rerun) checks one record on one thread: two
// records on two thread counts are the native run's.
TEST(KatFiles, ResponseMatchesTheRecordedHash) {
  if (zor_test::short_run()) {
    const KatRun one("ZOR_THREADS=1", 1);
    ASSERT_NO_FATAL_FAILURE(expect_recorded_hash(one, kOneRecordHashFile));
    return;
  }
  for (const KatRun* k : {&first_run(), &second_run()}) {
    SCOPED_TRACE(k == &first_run() ? "one thread" : "four threads");
    ASSERT_NO_FATAL_FAILURE(expect_recorded_hash(*k));
  }
}

TEST(KatTool, RejectsBadCommandLines) {
  TempDir dir;
  const std::string out = " --dir '" + dir.path().string() + "'";
  struct Case {
    std::string args, message;
  } const cases[] = {
      {"--count 0" + out, "--count wants a whole number"},
      {"--count 1001" + out, "--count wants a whole number"},
      {"--count 2x" + out, "--count wants a whole number"},
      {"--count -1" + out, "--count wants a whole number"},
      {out + " --count", "--count needs a value"},
      {"--dir", "--dir needs a value"},
      {"--verbose" + out, "unknown argument \"--verbose\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ToolRun r = run_kat(c.args, dir.path().string());
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.path().string() + "/" + kBase + ".req"));
  }
}

// --version and --help print on standard output and end with 0, writing no
// file; one that cannot be printed ends with 255 like every other failure.
TEST(KatTool, VersionAndHelp) {
  TempDir dir, scratch;
  const std::string in_dir = " --dir '" + dir.path().string() + "'";
  const ToolRun version = run_kat("--version" + in_dir, scratch.path().string());
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, "zor-kat " ZOR_VERSION "\n");
  EXPECT_EQ(version.err, "");
  const ToolRun help = run_kat("--count 3 --help" + in_dir, scratch.path().string());
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_EQ(help.out.rfind("Usage: zor-kat [--count N] [--dir DIR]\n", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
  EXPECT_TRUE(fs::is_empty(dir.path()));
  const ToolRun full = run_kat("--version", scratch.path().string(), "", "/dev/full");
  EXPECT_EQ(full.status, 255);
}

// Symbolic links planted at both output names (a shared directory) are
// replaced by the new files: their targets are never written, and no
// temporary file is left.
TEST(KatTool, PlantedLinksAreReplacedNotFollowed) {
  TempDir dir, other;
  const std::string victim_req = other.path().string() + "/victim.req";
  const std::string victim_rsp = other.path().string() + "/victim.rsp";
  std::ofstream(victim_req) << "victim";
  std::ofstream(victim_rsp) << "victim";
  const fs::path req = dir.path() / (kBase + ".req"), rsp = dir.path() / (kBase + ".rsp");
  fs::create_symlink(victim_req, req);
  fs::create_symlink(victim_rsp, rsp);
  ToolRun r = run_kat("--count 1 --dir '" + dir.path().string() + "'", other.path().string());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(victim_req), "victim");
  EXPECT_EQ(read_file(victim_rsp), "victim");
  EXPECT_FALSE(fs::is_symlink(req));
  EXPECT_FALSE(fs::is_symlink(rsp));
  EXPECT_EQ(read_file(req.string()).rfind("count = 0\n", 0), 0u);
  size_t entries = 0;
  for (auto it = fs::directory_iterator(dir.path()); it != fs::directory_iterator(); ++it)
    entries++;
  EXPECT_EQ(entries, 2u) << "a temporary file is left";
}

TEST(KatTool, ReportsAMissingDirectory) {
  TempDir dir;
  const std::string missing = dir.path().string() + "/no-such-dir";
  ToolRun r = run_kat("--count 1 --dir '" + missing + "'", dir.path().string());
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("cannot write " + missing + "/" + kBase + ".req"), std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(missing));
}

}  // namespace
