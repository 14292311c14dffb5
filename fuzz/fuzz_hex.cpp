// Fuzzes the hex text reader against a plain reading of its rules: skip to
// the first "=", then pairs of hex digits, each pair optionally preceded by
// tab, LF or space; a byte 255 is the end of input. Checks the count, the
// bytes, the untouched rest of the buffer, the stream position after the
// call, byte_from_file and byte_read_file on the same bytes in a file, and
// that byte_fdump output reads back as written.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "utils.h"

using namespace zor;

namespace {

constexpr unsigned char kCanary = 0xa5;
std::string g_dir, g_path;

void remove_temp() {
  unlink(g_path.c_str());
  rmdir(g_dir.c_str());
}

struct Expected {
  std::vector<unsigned char> bytes;
  size_t consumed = 0;  // characters taken from the stream
};

// reference_parse follows the rules one character at a time.
Expected reference_parse(const uint8_t* text, size_t size, unsigned want) {
  Expected e;
  size_t pos = 0;
  auto next = [&]() -> int {
    if (pos >= size) return -1;
    const int c = text[pos++];
    return c == 0xff ? -1 : c;
  };
  int c;
  while ((c = next()) != '=')
    if (c < 0) {
      e.consumed = pos;
      return e;
    }
  while (e.bytes.size() < want) {
    do c = next();
    while (c == '\t' || c == '\n' || c == ' ');
    if (c < 0) break;
    const int d = next();
    if (d < 0) break;
    if (!isxdigit(c) || !isxdigit(d)) break;
    const char pair[3] = {static_cast<char>(c), static_cast<char>(d), 0};
    e.bytes.push_back(static_cast<unsigned char>(strtoul(pair, nullptr, 16)));
  }
  e.consumed = pos;
  return e;
}

void check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "hex reader mismatch: %s\n", what);
    abort();
  }
}

void check_buffer(const std::vector<unsigned char>& buf, const Expected& e) {
  check(std::equal(e.bytes.begin(), e.bytes.end(), buf.begin()), "bytes");
  for (size_t i = e.bytes.size(); i < buf.size(); i++) check(buf[i] == kCanary, "tail written");
}

// rest reads what the stream still holds after the call.
std::vector<unsigned char> rest(FILE* fp) {
  std::vector<unsigned char> r;
  for (int c; (c = getc(fp)) != EOF;) r.push_back(static_cast<unsigned char>(c));
  return r;
}

// check_stream reads from a seekable memory stream and from a pipe (which
// cannot seek back, so the reader must not read ahead of what it consumes).
void check_stream(const uint8_t* text, size_t size, unsigned want, const Expected& e) {
  const int expect = e.bytes.empty() ? -1 : static_cast<int>(e.bytes.size());
  const std::vector<unsigned char> left(text + e.consumed, text + size);
  for (int kind = 0; kind < 2; kind++) {
    FILE* fp = nullptr;
    if (kind == 0) {
      if (size == 0) continue;  // fmemopen needs a non-empty buffer
      fp = fmemopen(const_cast<uint8_t*>(text), size, "r");
    } else {
      int fd[2];
      if (size > 65536 || pipe(fd) != 0) continue;  // must fit the pipe buffer
      if (size > 0 && write(fd[1], text, size) != static_cast<ssize_t>(size)) abort();
      close(fd[1]);
      fp = fdopen(fd[0], "r");
    }
    if (fp == nullptr) abort();
    std::vector<unsigned char> buf(want, kCanary);
    const int got = byte_fget(fp, buf.data(), want);
    if (kind == 0) check(ftell(fp) == static_cast<long>(e.consumed), "stream position");
    check(rest(fp) == left, kind == 0 ? "rest of the memory stream" : "rest of the pipe");
    fclose(fp);
    check(got == expect, "byte_fget count");
    check_buffer(buf, e);
  }
}

void check_files(const uint8_t* text, size_t size, unsigned want, const Expected& e) {
  FILE* fp = fopen(g_path.c_str(), "wb");
  if (fp == nullptr) abort();
  if (size > 0 && fwrite(text, 1, size, fp) != size) abort();
  fclose(fp);

  std::vector<unsigned char> buf(want, kCanary);
  const int got = byte_from_file(buf.data(), want, g_path.c_str());
  check(got == (e.bytes.size() == want ? 0 : -2), "byte_from_file result");
  check_buffer(buf, e);

  unsigned char* msg = nullptr;
  unsigned long long len = 0;
  check(byte_read_file(&msg, &len, g_path.c_str()) == 0, "byte_read_file result");
  check(len == size, "byte_read_file length");
  check(size == 0 || memcmp(msg, text, size) == 0, "byte_read_file bytes");
  free(msg);
}

// check_roundtrip writes the parsed bytes as a record and reads them back.
void check_roundtrip(const Expected& e) {
  if (e.bytes.empty()) return;
  char* out = nullptr;
  size_t out_len = 0;
  FILE* mem = open_memstream(&out, &out_len);
  if (mem == nullptr) abort();
  static const char kLabel[] = "fuzz record";
  const unsigned n = static_cast<unsigned>(e.bytes.size());
  const int written = byte_fdump(mem, kLabel, e.bytes.data(), n);
  fclose(mem);
  check(written == static_cast<int>(sizeof kLabel - 1 + 3 + 2 * n), "byte_fdump count");
  check(out_len == static_cast<size_t>(written), "byte_fdump length");
  FILE* fp = fmemopen(out, out_len, "r");
  std::vector<unsigned char> back(n);
  check(byte_fget(fp, back.data(), n) == static_cast<int>(n), "round trip count");
  fclose(fp);
  free(out);
  check(back == e.bytes, "round trip bytes");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/zor-fuzz-hex-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) abort();
  g_dir = tmpl;
  g_path = g_dir + "/input";
  atexit(remove_temp);
  return 0;
}

// Input: two bytes for the requested length (1 .. 600), two for a run of
// label characters put before the text (short, or around 16 KiB so that
// pairs fall on the edges of the reader's read-ahead blocks), then the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const unsigned want = 1 + (data[0] | data[1] << 8) % 600;
  const unsigned pad_code = data[2] | data[3] << 8;
  const size_t pad = pad_code & 0x8000 ? 16384 - 48 + pad_code % 96 : pad_code % 64;
  std::vector<uint8_t> text(pad, 'x');
  text.insert(text.end(), data + 4, data + size);
  const Expected e = reference_parse(text.data(), text.size(), want);
  check_stream(text.data(), text.size(), want, e);
  check_files(text.data(), text.size(), want, e);
  check_roundtrip(e);
  return 0;
}
