// Hex text records and whole-file message reading.
#include "utils.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kEnd = -1;             // end of input, also for a byte of value 255
constexpr size_t kReadBlock = 4096;  // message file read size
constexpr size_t kDumpChunk = 8192;  // hex characters formatted per fwrite

// hex_value maps a character to its hex digit value, or -1.
constexpr std::array<int8_t, 256> make_hex_table() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<int8_t>(c - 'A' + 10);
  return t;
}
constexpr auto kHexValue = make_hex_table();

// next_char reads one character; a byte of value 255 reads as the end. The
// caller holds the stream lock, so the unlocked getc stays a pointer bump.
inline int next_char(FILE* fp) {
  int c = getc_unlocked(fp);
  return c == 0xff ? kEnd : c;
}

// parse_pairs skips to the first "=" and then stores up to |n| hex pairs.
// Characters are consumed one at a time, so the stream ends up right after
// the last pair or the character that stopped the scan.
unsigned parse_pairs(FILE* fp, unsigned char* v, unsigned n) {
  int c;
  do {
    c = next_char(fp);
    if (c == kEnd) return 0;
  } while (c != '=');

  unsigned count = 0;
  while (count < n) {
    do c = next_char(fp);
    while (c == '\t' || c == '\n' || c == ' ');
    if (c == kEnd) break;
    const int lo = next_char(fp);
    if (lo == kEnd) break;
    const int hi_val = kHexValue[static_cast<unsigned char>(c)];
    const int lo_val = kHexValue[static_cast<unsigned char>(lo)];
    if ((hi_val | lo_val) < 0) break;
    v[count++] = static_cast<unsigned char>(hi_val << 4 | lo_val);
  }
  return count;
}

}  // namespace

int byte_fdump(FILE* fp, const char* label, const unsigned char* v, unsigned n_byte) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const int head = fprintf(fp, "%s = ", label);
  if (head < 0) return head;
  long total = head;

  std::array<char, kDumpChunk> text;
  size_t filled = 0;
  for (unsigned i = 0; i < n_byte; ++i) {
    text[filled++] = kDigits[v[i] >> 4];
    text[filled++] = kDigits[v[i] & 15];
    if (filled == text.size() || i + 1 == n_byte) {
      if (fwrite(text.data(), 1, filled, fp) != filled) return -1;
      total += static_cast<long>(filled);
      filled = 0;
    }
  }
  return static_cast<int>(total);
}

int byte_fget(FILE* fp, unsigned char* v, unsigned n_byte) {
  flockfile(fp);
  const unsigned count = parse_pairs(fp, v, n_byte);
  funlockfile(fp);
  return count > 0 ? static_cast<int>(count) : -1;
}

int byte_from_file(unsigned char* v, unsigned n_byte, const char* f_name) {
  FILE* fp = fopen(f_name, "r");
  if (fp == nullptr) return -1;
  const int count = byte_fget(fp, v, n_byte);
  fclose(fp);
  return count == static_cast<int>(n_byte) ? 0 : -2;
}

int byte_read_file(unsigned char** msg, unsigned long long* len, const char* f_name) {
  if (*msg != nullptr) return -2;
  auto* buf = static_cast<unsigned char*>(malloc(kReadBlock));
  if (buf == nullptr) return -1;
  *msg = buf;
  FILE* fp = fopen(f_name, "rb");
  if (fp == nullptr) return -3;

  // Capacity grows by doubling so that there is always room for one more
  // full block behind the bytes read so far.
  size_t capacity = kReadBlock;
  size_t total = 0;
  for (;;) {
    const size_t got = fread(buf + total, 1, kReadBlock, fp);
    if (got == 0) break;
    total += got;
    if (got < kReadBlock) break;
    if (capacity < total + kReadBlock) {
      capacity *= 2;
      auto* grown = static_cast<unsigned char*>(realloc(buf, capacity));
      if (grown == nullptr) {
        fclose(fp);
        free(buf);
        *msg = nullptr;
        return -1;
      }
      buf = grown;
      *msg = buf;
    }
  }
  // A path that opens but cannot be read (a directory, an I/O error) must
  // not pass for an empty or truncated message.
  if (ferror(fp)) {
    fclose(fp);
    free(buf);
    *msg = nullptr;
    return -4;
  }
  *len = total;
  fclose(fp);
  return 0;
}
