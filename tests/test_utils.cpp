// Hex text records: reading rules, writing, and whole-file message reads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "both_paths.h"
#include "dump_text.h"
#include "params.h"
#include "temp_dir.h"
#include "utils.h"

using namespace zor;

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;
using zor_test::TempDir;

struct ReadCase {
  const char* name;
  std::string text;
  unsigned n;
  int count;    // byte_fget result
  Bytes bytes;  // the bytes stored
  int next;     // next character left on the stream (EOF at the end)
};

// with_boundary_rows adds rows at the edges of the 16-pair conversion: n
// pairs of unbroken text and then either more pairs (the reader must stop
// at n, the canary behind the n bytes intact) or the end of the text.
std::vector<ReadCase> with_boundary_rows(std::vector<ReadCase> rows) {
  static const char* kDigits = "0123456789abcdef";
  static std::vector<std::string> names;
  names.reserve(12);  // the rows keep pointers to these names
  for (const unsigned n : {15u, 16u, 17u, 31u, 32u, 33u})
    for (const bool more : {true, false}) {
      ReadCase c{nullptr, "x = ", n, static_cast<int>(n), {}, EOF};
      const unsigned pairs = more ? n + 17 : n;
      for (unsigned i = 0; i < pairs; ++i) {
        const unsigned char b = static_cast<unsigned char>(i * 37 + 11);
        c.text += kDigits[b >> 4];
        c.text += kDigits[b & 15];
        if (i < n) c.bytes.push_back(b);
      }
      if (more) c.next = c.text[4 + 2 * n];
      names.push_back("unbroken_" + std::to_string(n) + (more ? "_of_more" : "_exact"));
      c.name = names.back().c_str();
      rows.push_back(c);
    }
  return rows;
}

const std::vector<ReadCase> kReadCases = with_boundary_rows({
    {"lower_case", "label = 0a1b2c", 3, 3, {0x0a, 0x1b, 0x2c}, EOF},
    {"upper_case", "label = 0A1B2C", 3, 3, {0x0a, 0x1b, 0x2c}, EOF},
    {"mixed_case_full_range", "x = fFA0", 2, 2, {0xff, 0xa0}, EOF},
    {"empty_label", " = 00ff", 2, 2, {0x00, 0xff}, EOF},
    {"label_needs_no_space", "k=0102", 2, 2, {0x01, 0x02}, EOF},
    {"lines_between_pairs", "x =\n0a1b\n\t 2c\n3d", 4, 4, {0x0a, 0x1b, 0x2c, 0x3d}, EOF},
    {"line_break_inside_pair", "x = 0a1\nb2c", 3, 1, {0x0a}, 'b'},
    {"space_inside_pair", "x = 0 a", 1, -1, {}, 'a'},
    {"cr_not_skipped", "x = 0a\r\n1b", 2, 1, {0x0a}, '1'},
    {"byte_255_ends_data",
     "x = 0a\xff"
     "1b",
     2,
     1,
     {0x0a},
     '1'},
    {"byte_255_in_pair",
     "x = 0a1\xff"
     "2c",
     3,
     1,
     {0x0a},
     '2'},
    {"byte_255_before_equals", "x\xff = 0a", 1, -1, {}, ' '},
    {"no_equals", "0a1b2c", 3, -1, {}, EOF},
    {"nothing_after_equals", "x = ", 1, -1, {}, EOF},
    {"not_hex", "x = 0g", 1, -1, {}, EOF},
    {"second_equals_stops", "a = 0a = 1b", 2, 1, {0x0a}, '1'},
    {"lone_digit_at_end", "x = 0a1", 2, 1, {0x0a}, EOF},
    {"short", "x = 0a1b", 3, 2, {0x0a, 0x1b}, EOF},
    {"long_stops_after_n", "x = 0a1b2c3d", 2, 2, {0x0a, 0x1b}, '2'},
    {"text_after_data", "x = 0a1b\nrandom seed[48]  = 99", 3, 2, {0x0a, 0x1b}, 'n'},
    // The "=" is looked for in the first 1 MiB of text only: the last
    // character of that MiB still counts, the next one does not.
    {"equals_last_in_first_mib", std::string((1 << 20) - 1, 'x') + "= 0a", 1, 1, {0x0a}, EOF},
    {"equals_past_first_mib", std::string(1 << 20, 'x') + "= 0a", 1, -1, {}, '='},
});

void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

class ByteRead : public testing::TestWithParam<ReadCase> {};

// byte_fget must store exactly the pairs it reports, leave the rest of the
// buffer alone, and leave the stream right after what it consumed.
TEST_P(ByteRead, FromStream) {
  const ReadCase& c = GetParam();
  FILE* fp = fmemopen(const_cast<char*>(c.text.data()), c.text.size(), "r");
  ASSERT_NE(fp, nullptr);
  Bytes buf(c.n + 4, 0xa5);
  EXPECT_EQ(byte_fget(fp, buf.data(), c.n), c.count);
  Bytes expected = c.bytes;
  expected.resize(buf.size(), 0xa5);
  EXPECT_EQ(buf, expected);
  EXPECT_EQ(fgetc(fp), c.next);
  fclose(fp);
}

TEST_P(ByteRead, FromFile) {
  const ReadCase& c = GetParam();
  TempDir dir;
  const fs::path p = dir.file("record.txt", c.text);
  Bytes buf(c.n + 4, 0xa5);
  EXPECT_EQ(byte_from_file(buf.data(), c.n, p.c_str()), c.count == static_cast<int>(c.n) ? 0 : -2);
  Bytes expected = c.bytes;
  expected.resize(buf.size(), 0xa5);
  EXPECT_EQ(buf, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ByteRead, testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// plain_read is the reading rule spelled out: returns the bytes of the pairs
// and sets |next| to the index of the first character not consumed.
Bytes plain_read(const std::string& t, unsigned n, size_t* next) {
  auto end = [&](size_t i) { return i >= t.size() || static_cast<unsigned char>(t[i]) == 255; };
  Bytes out;
  size_t i = 0;
  while (!end(i) && t[i] != '=') ++i;
  if (end(i)) {
    *next = std::min(i + 1, t.size());
    return out;
  }
  ++i;
  while (out.size() < n) {
    while (i < t.size() && (t[i] == '\t' || t[i] == '\n' || t[i] == ' ')) ++i;
    if (end(i)) {
      *next = std::min(i + 1, t.size());
      return out;
    }
    if (end(i + 1)) {
      *next = std::min(i + 2, t.size());
      return out;
    }
    const std::string pair = t.substr(i, 2);
    i += 2;
    if (!isxdigit(static_cast<unsigned char>(pair[0])) ||
        !isxdigit(static_cast<unsigned char>(pair[1])))
      break;
    out.push_back(static_cast<unsigned char>(std::stoul(pair, nullptr, 16)));
  }
  *next = i;
  return out;
}

// Long texts exercise the block reading and the 16-pair conversion: random
// case, blanks between some pairs, and a stop character somewhere, read from
// a seekable memory stream, a real file and a pipe.
TEST(ByteReadLong, MatchesPlainRule) {
  std::mt19937 rng(5);
  const char* stops[] = {"\r", "\xff", "g", "=", "0\n", "0 ", "-", "x"};
  TempDir dir;
  for (int round = 0; round < 60; ++round) {
    std::string t = "label = ";
    const size_t pairs = 1 + rng() % 30000;
    for (size_t k = 0; k < pairs; ++k) {
      if (round % 3 == 1 && rng() % 37 == 0) t += (rng() & 1) ? "\n" : " \t";
      const char* digits = (rng() & 1) ? "0123456789abcdef" : "0123456789ABCDEF";
      t += digits[rng() % 16];
      t += digits[rng() % 16];
    }
    if (round % 2 == 0) {
      const size_t at = t.size() - 2 * (rng() % pairs);
      t.insert(at, stops[rng() % std::size(stops)]);
    }
    t += "0a";
    const unsigned n = round % 5 == 4 ? static_cast<unsigned>(rng() % pairs + 1) : 40000;
    size_t next = 0;
    const Bytes expected = plain_read(t, n, &next);
    const int count = expected.empty() ? -1 : static_cast<int>(expected.size());
    const int next_char = next < t.size() ? static_cast<unsigned char>(t[next]) : EOF;

    const fs::path p = dir.file("long.txt", t);
    for (int kind = 0; kind < 3; ++kind) {
      FILE* fp = nullptr;
      if (kind == 0) {  // the vector and the plain decoder
        zor_test::on_both_paths([&] {
          FILE* mem = fmemopen(t.data(), t.size(), "r");
          ASSERT_NE(mem, nullptr);
          Bytes buf(n, 0);
          EXPECT_EQ(byte_fget(mem, buf.data(), n), count) << round;
          buf.resize(expected.size());
          EXPECT_EQ(buf, expected) << round;
          EXPECT_EQ(fgetc(mem), next_char) << round;
          fclose(mem);
        });
        continue;
      }
      if (kind == 1) fp = fopen(p.c_str(), "r");
      if (kind == 2) fp = popen(("cat " + p.string()).c_str(), "r");
      ASSERT_NE(fp, nullptr);
      Bytes buf(n, 0);
      EXPECT_EQ(byte_fget(fp, buf.data(), n), count) << round << " " << kind;
      buf.resize(expected.size());
      EXPECT_EQ(buf, expected) << round << " " << kind;
      EXPECT_EQ(fgetc(fp), next_char) << round << " " << kind;
      if (kind == 2) {
        while (fgetc(fp) != EOF) {
        }
        pclose(fp);
      } else {
        fclose(fp);
      }
    }
  }
}

// After the "=" at most 1 MiB of blanks in a row is skipped before a pair;
// one more and the record ends there. Read from a memory stream, a real
// file and a pipe (the block and the character paths).
TEST(ByteReadBlanks, RunOfBlanksIsBounded) {
  constexpr size_t kRun = size_t{1} << 20;
  auto blanks = [](size_t k) {
    std::string b(k, ' ');
    for (size_t i = 0; i < k; i += 7) b[i] = (i % 3 == 0) ? '\t' : '\n';
    return b;
  };
  struct Row {
    const char* name;
    std::string text;
    int count;
  };
  const Row rows[] = {
      {"1 MiB before the first pair", "x =" + blanks(kRun) + "0a1b", 2},
      {"1 MiB + 1 before the first pair", "x =" + blanks(kRun + 1) + "0a1b", -1},
      {"1 MiB between pairs", "x = 0a" + blanks(kRun) + "1b", 2},
      {"1 MiB + 1 between pairs", "x = 0a" + blanks(kRun + 1) + "1b", 1},
      {"2 x 1 MiB, a pair between", "x =" + blanks(kRun) + "0a" + blanks(kRun) + "1b", 2},
  };
  TempDir dir;
  for (const Row& r : rows) {
    const fs::path p = dir.file("blanks.txt", r.text);
    for (int kind = 0; kind < 3; ++kind) {
      FILE* fp = kind == 0   ? fmemopen(const_cast<char*>(r.text.data()), r.text.size(), "r")
                 : kind == 1 ? fopen(p.c_str(), "r")
                             : popen(("cat " + p.string()).c_str(), "r");
      ASSERT_NE(fp, nullptr);
      unsigned char buf[2] = {0, 0};
      EXPECT_EQ(byte_fget(fp, buf, 2), r.count) << r.name << ", source " << kind;
      if (r.count > 0) {
        EXPECT_EQ(buf[0], 0x0a) << r.name;
      }
      if (r.count == 2) {
        EXPECT_EQ(buf[1], 0x1b) << r.name;
      }
      if (kind == 2) {
        while (fgetc(fp) != EOF) {
        }
        pclose(fp);
      } else {
        fclose(fp);
      }
    }
  }
}

// Endless blanks after the "=" (a stream of spaces that never ends) are no
// record: the reader gives up instead of reading for ever.
TEST(ByteReadBlanks, EndlessBlanksFail) {
  FILE* fp = popen("printf 'x ='; tr '\\0' ' ' < /dev/zero", "r");
  ASSERT_NE(fp, nullptr);
  unsigned char buf[1];
  EXPECT_EQ(byte_fget(fp, buf, 1), -1);
  pclose(fp);  // the writer ends on the closed pipe
}

// expect_plain reads |t| with byte_fget from a memory stream (seekable, so the
// 16-pair path may take it) into an |n|-byte buffer followed by a canary,
// and compares the count, bytes, canary and next character with plain_read.
void expect_plain(const std::string& t, unsigned n, const std::string& what) {
  size_t next = 0;
  const Bytes expected = plain_read(t, n, &next);
  FILE* fp = fmemopen(const_cast<char*>(t.data()), t.size(), "r");
  ASSERT_NE(fp, nullptr);
  Bytes buf(n + 16, 0xa5);
  const int count = byte_fget(fp, buf.data(), n);
  EXPECT_EQ(count, expected.empty() ? -1 : static_cast<int>(expected.size())) << what;
  Bytes want = expected;
  want.resize(buf.size(), 0xa5);
  EXPECT_EQ(buf, want) << what;
  EXPECT_EQ(fgetc(fp), next < t.size() ? static_cast<unsigned char>(t[next]) : EOF) << what;
  fclose(fp);
}

// Every byte value in each place of a pair, once in a single pair (the
// character-wise path) and once inside 32 digits of unbroken text (the
// 16-pair path), must be taken or refused by the digit rules alone, by the
// vector and by the plain decoder.
TEST(ByteReadDigits, EveryByteValueOnBothPaths) {
  zor_test::on_both_paths([] {
    const std::string run32 = "0123456789abcdefFEDCBA9876543210";
    for (int v = 0; v < 256; ++v) {
      const char c = static_cast<char>(v);
      const std::string hex = "value " + std::to_string(v);
      expect_plain(std::string("x = ") + c + "7", 1, hex + " first of a pair");
      expect_plain(std::string("x = 7") + c, 1, hex + " second of a pair");
      for (const size_t at : {size_t{0}, size_t{1}, size_t{14}, size_t{31}}) {
        std::string t = "x = " + run32 + run32;
        t[4 + at] = c;
        expect_plain(t, 16, hex + " at digit " + std::to_string(at) + " of 32");
      }
    }
  });
}

TEST(ByteFromFile, MissingFile) {
  TempDir dir;
  unsigned char b = 0x5a;
  EXPECT_EQ(byte_from_file(&b, 1, (dir.path() / "missing").c_str()), -1);
  EXPECT_EQ(b, 0x5a);
}

// dump writes |v| with byte_fdump into a memory stream and returns the text.
std::string dump(const char* label, const Bytes& v, int* result) {
  return zor_test::dump_text(label, v.data(), v.size(), result);
}

TEST(ByteFdump, WritesLabelSeparatorAndLowerCaseHex) {
  struct Case {
    const char* label;
    Bytes v;
    std::string text;
  };
  const Case cases[] = {
      {"lbl", {}, "lbl = "},
      {"", {0xab}, " = ab"},
      {"random seed[48] ", {0x00, 0xff, 0x0a, 0xc3}, "random seed[48]  = 00ff0ac3"},
  };
  for (const Case& c : cases) {
    int result = 0;
    EXPECT_EQ(dump(c.label, c.v, &result), c.text);
    EXPECT_EQ(result, static_cast<int>(c.text.size()));
  }
}

// A record longer than any internal chunk reads back byte for byte.
TEST(ByteFdump, LongRecordReadsBack) {
  Bytes v(20011);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<unsigned char>(i * 131 + (i >> 8));
  int result = 0;
  std::string text = dump("key", v, &result);
  EXPECT_EQ(result, static_cast<int>(6 + 2 * v.size()));
  ASSERT_EQ(text.size(), 6 + 2 * v.size());
  FILE* fp = fmemopen(text.data(), text.size(), "r");
  Bytes back(v.size());
  EXPECT_EQ(byte_fget(fp, back.data(), static_cast<unsigned>(back.size())),
            static_cast<int>(v.size()));
  fclose(fp);
  EXPECT_EQ(back, v);
}

// Writes to /dev/full fail: unbuffered, already the label fails; buffered,
// the data chunks fail once the buffer is handed to the device.
TEST(ByteFdump, FailedWriteIsNegative) {
  const Bytes v(50000, 0x42);
  for (bool buffered : {false, true}) {
    FILE* fp = fopen("/dev/full", "w");
    if (fp == nullptr) GTEST_SKIP() << "/dev/full not available";
    if (!buffered) setvbuf(fp, nullptr, _IONBF, 0);
    EXPECT_LT(byte_fdump(fp, "x", v.data(), static_cast<unsigned>(v.size())), 0) << buffered;
    fclose(fp);
  }
}

class ByteReadFile : public testing::TestWithParam<size_t> {};

// Sizes around the 4,096-byte read block, including exact multiples that
// need one further empty read.
TEST_P(ByteReadFile, ReadsWholeFile) {
  TempDir dir;
  std::string content(GetParam(), '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + (i >> 12));
  const fs::path p = dir.file("msg.bin", content);
  unsigned char* msg = nullptr;
  unsigned long long len = 12345;
  ASSERT_EQ(byte_read_file(&msg, &len, p.c_str()), 0);
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(len, content.size());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(msg), len), content);
  free(msg);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ByteReadFile,
                         testing::Values(0, 1, 4095, 4096, 4097, 8192, 3 * 4096 + 5, 65536));

TEST(ByteReadFileErrors, MissingFileKeepsBlockForCaller) {
  TempDir dir;
  unsigned char* msg = nullptr;
  unsigned long long len = 7;
  EXPECT_EQ(byte_read_file(&msg, &len, (dir.path() / "missing").c_str()), -3);
  EXPECT_NE(msg, nullptr);
  EXPECT_EQ(len, 7u);
  free(msg);
}

TEST(ByteReadFileErrors, NonNullBufferIsRefused) {
  TempDir dir;
  const fs::path p = dir.file("msg.bin", "abc");
  unsigned char sentinel = 0;
  unsigned char* msg = &sentinel;
  unsigned long long len = 7;
  EXPECT_EQ(byte_read_file(&msg, &len, p.c_str()), -2);
  EXPECT_EQ(msg, &sentinel);
  EXPECT_EQ(len, 7u);
}

// A directory opens but cannot be read: that is an error, not an empty file.
TEST(ByteReadFileErrors, DirectoryIsReadError) {
  TempDir dir;
  unsigned char* msg = nullptr;
  unsigned long long len = 7;
  EXPECT_EQ(byte_read_file(&msg, &len, dir.path().c_str()), -4);
  EXPECT_EQ(msg, nullptr);
  EXPECT_EQ(len, 7u);
}

// ---- scratch memory that held secret key text ----

// What the hex scratch observer was shown: per block, how many calls and
// whether every byte of every call was zero.
struct ScratchSeen {
  int calls = 0;
  size_t size = 0;
  bool all_zero = true;
};
std::map<std::string, ScratchSeen> g_scratch;

void note_scratch(const char* what, const unsigned char* block, size_t size) {
  ScratchSeen& s = g_scratch[what];
  s.calls++;
  s.size = size;
  s.all_zero =
      s.all_zero && std::all_of(block, block + size, [](unsigned char b) { return b == 0; });
}

// Installs the observer for one scope.
struct ObserveScratch {
  ObserveScratch() {
    g_scratch.clear();
    set_hex_scratch_observer(note_scratch);
  }
  ~ObserveScratch() { set_hex_scratch_observer(nullptr); }
};

// A secret key's text spans several read-ahead blocks (about 185 KiB for
// 64 KiB blocks). After byte_fget, on success and on each way of failing,
// the whole read-ahead block is zero: not only the part the last read
// filled (the text ends inside the third block; the earlier ones were full).
TEST(HexScratch, ReadAheadBlockIsZeroAfterASecretKey) {
  Bytes key(ZOR_SECRETKEY_BYTES);
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>((i * 167 + 1) | 0x11);
  int result = 0;
  const std::string good = dump("secret key", key, &result);
  ASSERT_EQ(result, static_cast<int>(good.size()));
  std::string bad_digit = good;
  bad_digit[good.size() - 3000] = 'g';
  const struct {
    const char* name;
    std::string text;
    int count;
  } cases[] = {
      {"whole key", good, ZOR_SECRETKEY_BYTES},
      {"one pair short", good.substr(0, good.size() - 2), ZOR_SECRETKEY_BYTES - 1},
      {"a non-hex digit near the end", bad_digit, ZOR_SECRETKEY_BYTES - 1500},
      {"no \"=\"", std::string(good.size(), '7'), -1},
      {"text after the key", good + " 0102 more text", ZOR_SECRETKEY_BYTES},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.text;
    Bytes back(ZOR_SECRETKEY_BYTES);
    const ObserveScratch observe;
    FILE* fp = fmemopen(text.data(), text.size(), "r");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(byte_fget(fp, back.data(), ZOR_SECRETKEY_BYTES), c.count);
    fclose(fp);
    const ScratchSeen& seen = g_scratch["read-ahead"];
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.size, 65536u);
    EXPECT_TRUE(seen.all_zero) << "secret key text left in the read-ahead block";
  }
}

// byte_fdump's text chunk, which carries the key's hex digits, is zero
// after the key is written, and after a failed write too.
TEST(HexScratch, DumpChunkIsZeroAfterASecretKey) {
  const Bytes key(ZOR_SECRETKEY_BYTES, 0x5c);
  for (const char* device : {"", "/dev/full"}) {
    SCOPED_TRACE(*device ? device : "memory stream");
    const ObserveScratch observe;
    int result = 0;
    if (*device) {
      FILE* fp = fopen(device, "w");
      if (fp == nullptr) GTEST_SKIP() << device << " not available";
      // Buffered: the label fits the buffer, the first chunk of digits fails.
      EXPECT_LT(byte_fdump(fp, "k", key.data(), ZOR_SECRETKEY_BYTES), 0);
      fclose(fp);
    } else {
      dump("secret key", key, &result);
      EXPECT_GT(result, 0);
    }
    const ScratchSeen& seen = g_scratch["dump"];
    EXPECT_EQ(seen.calls, 1);
    EXPECT_GE(seen.size, 2u * 16384);
    EXPECT_TRUE(seen.all_zero) << "secret key text left in the dump chunk";
  }
}

}  // namespace
