// Hex text records and whole-file message reading.
#include "utils.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bytes.h"
#include "cpu.h"
#include "ct.h"

namespace zor {

namespace {

constexpr int kEnd = -1;             // end of input, also for a byte of value 255
constexpr size_t kReadBlock = 4096;  // message file read size
constexpr size_t kEqualsSearchLimit = size_t{1} << 20;  // characters read looking for "="
// Blanks in a row after the "=": endless blanks (a stream of spaces) are not
// a record either.
constexpr size_t kBlankRunLimit = size_t{1} << 20;

// hex_value maps a character to its hex digit value, or -1. Secret key text
// passes through here, so the value is computed with masks instead of a
// table lookup (an index on the character) or a branch.
inline int hex_value(int c) {
  const int d = c - '0';           // 0..9 for a digit
  const int l = (c | 0x20) - 'a';  // 0..5 for a letter in either case
  const int is_d = ~((d | (9 - d)) >> 31);
  const int is_l = ~((l | (5 - l)) >> 31);
  return (d & is_d) | ((l + 10) & is_l) | ~(is_d | is_l);
}

// Hex characters formatted per fwrite: large writes keep the calls few.
constexpr size_t kDumpChunk = 65536;

// hex_digit is the lower-case digit of the nibble |n|, also without a table.
inline char hex_digit(unsigned n) {
  return static_cast<char>(n + '0' + (((9u - n) >> 8) & ('a' - '0' - 10)));
}

// Bytes of a word: each byte of kOnes times a byte value.
constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHigh = 0x80 * kOnes;

// hex_encode4 writes the 8 hex digits of the 4 bytes of |w| (byte 0 first)
// as one word: the nibbles spread to one per byte, high nibble first, then
// '0' + n plus the gap up to 'a' where n > 9 (n + 0x76 reaches bit 7).
inline uint64_t hex_encode4(uint32_t w) {
  uint64_t t = w;
  t = (t | t << 16) & 0x0000ffff0000ffffull;
  t = (t | t << 8) & 0x00ff00ff00ff00ffull;
  const uint64_t n = ((t >> 4) & 0x000f000f000f000full) | ((t & 0x000f000f000f000full) << 8);
  const uint64_t letter = ((n + 0x76 * kOnes) & kHigh) >> 7;
  return n + '0' * kOnes + letter * ('a' - '0' - 10);
}

// hex_encode32_plain writes the 64 lower-case hex digits of the 32 bytes at
// |in| in plain word arithmetic, without a table or a branch on the data.
inline void hex_encode32_plain(char* out, const unsigned char* in) {
  for (int k = 0; k < 8; k++)
    store_le64(reinterpret_cast<unsigned char*>(out) + 8 * k, hex_encode4(load_le32(in + 4 * k)));
}

// hex8_plain converts the 8 hex digits in the word |c| (first digit in byte
// 0) to 4 bytes; false when one of them is not a hex digit. Ranges are
// tested per byte by adding a bias that carries into bit 7 exactly at the
// bound (no byte has bit 7 set, so no carry crosses a byte).
inline bool hex8_plain(uint32_t* out, uint64_t c) {
  const uint64_t l = c | 0x20 * kOnes;
  const uint64_t digit = (c + 0x50 * kOnes) & ~(c + 0x46 * kOnes) & kHigh;   // '0' .. '9'
  const uint64_t letter = (l + 0x1f * kOnes) & ~(l + 0x19 * kOnes) & kHigh;  // 'a' .. 'f'
  if ((c & kHigh) != 0 || (digit | letter) != kHigh) return false;
  const uint64_t n = (c & 0x0f * kOnes) + (letter >> 7) * 9;
  uint64_t t = ((n & 0x00ff00ff00ff00ffull) << 4) | ((n >> 8) & 0x00ff00ff00ff00ffull);
  t = (t | t >> 8) & 0x0000ffff0000ffffull;
  t = (t | t >> 16) & 0x00000000ffffffffull;
  *out = static_cast<uint32_t>(t);
  return true;
}

// hex32_plain is hex32 in word arithmetic.
inline bool hex32_plain(unsigned char* out, const unsigned char* p) {
  uint32_t w[4];
  for (int k = 0; k < 4; k++)
    if (!hex8_plain(&w[k], load_le64(p + 8 * k))) return false;
  std::memcpy(out, w, sizeof w);
  return true;
}

#if defined(__x86_64__)
#define ZOR_AVX2 __attribute__((target("avx2")))

// hex_digits32 is hex_digit on 32 nibbles at once: '0' + n, plus the gap up
// to 'a' where n > 9, chosen by a compare mask.
ZOR_AVX2 inline __m256i hex_digits32(__m256i n) {
  const __m256i letter = _mm256_cmpgt_epi8(n, _mm256_set1_epi8(9));
  return _mm256_add_epi8(_mm256_add_epi8(n, _mm256_set1_epi8('0')),
                         _mm256_and_si256(letter, _mm256_set1_epi8('a' - '0' - 10)));
}

// hex_encode32 writes the 64 lower-case hex digits of the 32 bytes at |in|,
// high nibble first, without a table or a branch on the data.
ZOR_AVX2 inline void hex_encode32(char* out, const unsigned char* in) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  const __m256i low4 = _mm256_set1_epi8(0x0f);
  const __m256i hi = hex_digits32(_mm256_and_si256(_mm256_srli_epi16(v, 4), low4));
  const __m256i lo = hex_digits32(_mm256_and_si256(v, low4));
  // The unpacks pair the digits of bytes 0..7 | 16..23 and 8..15 | 24..31.
  const __m256i a = _mm256_unpacklo_epi8(hi, lo);
  const __m256i b = _mm256_unpackhi_epi8(hi, lo);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(a, b, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_permute2x128_si256(a, b, 0x31));
}

// hex_encode_blocks writes the hex of |n| (a multiple of 32) bytes.
ZOR_AVX2 void hex_encode_blocks_avx2(char* out, const unsigned char* in, unsigned n) {
  for (unsigned k = 0; k < n; k += 32) hex_encode32(out + 2 * k, in + k);
}
#endif

void hex_encode_blocks(char* out, const unsigned char* in, unsigned n) {
#if defined(__x86_64__)
  if (cpu_has(CPU_PCLMUL_AVX2)) return hex_encode_blocks_avx2(out, in, n);
#endif
  for (unsigned k = 0; k < n; k += 32) hex_encode32_plain(out + 2 * k, in + k);
}

std::atomic<hex_scratch_observer> scratch_observer{nullptr};

void show_scratch(const char* what, const void* block, size_t size) {
  if (const hex_scratch_observer f = scratch_observer.load(std::memory_order_acquire))
    f(what, static_cast<const unsigned char*>(block), size);
}

// Source delivers the characters of a stream, a byte of value 255 reading as
// the end. A seekable stream is read ahead in blocks and, when the Source is
// done, wound back over what was not consumed, so it ends up exactly where a
// character-at-a-time reader would leave it. Other streams (pipes) are read
// with the unlocked getc; the caller holds the stream lock.
class Source {
 public:
  explicit Source(FILE* fp) : fp_(fp), blocks_(ftell(fp) >= 0) {}
  ~Source() {
    if (pos_ < end_) fseek(fp_, -static_cast<long>(end_ - pos_), SEEK_CUR);
    // Every block read may have held secret key text, not only the last one.
    ct::secure_zero(buf_.data(), filled_);
    if (blocks_) show_scratch("read-ahead", buf_.data(), buf_.size());
  }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  int next() {
    int c;
    if (!blocks_) {
      c = getc_unlocked(fp_);  // EOF is kEnd
    } else {
      if (pos_ == end_ && !refill()) return kEnd;
      c = buf_[pos_++];
    }
    return c == 0xff ? kEnd : c;
  }

  // The read-ahead characters not consumed yet, for the bulk path.
  const unsigned char* data() const { return buf_.data() + pos_; }
  size_t available() const { return end_ - pos_; }
  void consume(size_t k) { pos_ += k; }

 private:
  bool refill() {
    pos_ = 0;
    end_ = fread(buf_.data(), 1, buf_.size(), fp_);
    filled_ = std::max(filled_, end_);
    return end_ > 0;
  }

  FILE* fp_;
  bool blocks_;
  size_t pos_ = 0, end_ = 0, filled_ = 0;
  std::array<unsigned char, 65536> buf_{};  // zeroed: the observer sees all of it
};

inline bool is_blank(int c) {
  return c == '\t' || c == '\n' || c == ' ';
}

// hex32 converts 32 hex digits at |p| into 16 bytes at |out|; false (and
// nothing stored) if any of the 32 characters is not a hex digit.
#if defined(__x86_64__)
ZOR_AVX2 bool hex32_avx2(unsigned char* out, const unsigned char* p) {
  const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i digit = _mm256_sub_epi8(c, _mm256_set1_epi8('0'));
  const __m256i letter =
      _mm256_sub_epi8(_mm256_or_si256(c, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('a'));
  // x <= k as unsigned bytes exactly when min(x, k) == x.
  const __m256i is_digit = _mm256_cmpeq_epi8(_mm256_min_epu8(digit, _mm256_set1_epi8(9)), digit);
  const __m256i is_letter = _mm256_cmpeq_epi8(_mm256_min_epu8(letter, _mm256_set1_epi8(5)), letter);
  if (_mm256_movemask_epi8(_mm256_or_si256(is_digit, is_letter)) != -1) return false;
  const __m256i nibble =
      _mm256_blendv_epi8(_mm256_add_epi8(letter, _mm256_set1_epi8(10)), digit, is_digit);
  // Each 16-bit lane becomes 16 * first + second, then the lanes are packed
  // to bytes in order.
  const __m256i pairs = _mm256_maddubs_epi16(nibble, _mm256_set1_epi16(0x0110));
  const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(pairs, pairs), 0x08);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
  return true;
}
#endif

// hex32 is the fastest of the two the CPU can run; |wide| is
// cpu_has(CPU_PCLMUL_AVX2), read once per record.
inline bool hex32(unsigned char* out, const unsigned char* p, bool wide) {
#if defined(__x86_64__)
  if (wide) return hex32_avx2(out, p);
#else
  (void)wide;
#endif
  return hex32_plain(out, p);
}

// bulk_pairs converts whole pairs straight from the read-ahead buffer, 16 at
// a time while the text runs unbroken, and stops, leaving the rest to the
// careful path, at the first character it cannot take for sure (a non-hex
// pair, a 255, the end of the buffer) or after more than kBlankRunLimit
// blanks in a row; |blanks| counts the current run of blanks. |wide| picks
// the AVX2 form of hex32.
unsigned bulk_pairs(Source& src, unsigned char* v, unsigned count, unsigned n, size_t& blanks,
                    bool wide) {
  const unsigned char* p = src.data();
  const size_t avail = src.available();
  size_t i = 0;
  while (count < n && i + 2 <= avail) {
    if (i + 32 <= avail && n - count >= 16 && hex32(v + count, p + i, wide)) {
      count += 16;
      i += 32;
      blanks = 0;
      continue;
    }
    if (is_blank(p[i])) {
      if (++blanks > kBlankRunLimit) break;
      ++i;
      continue;
    }
    const int hi = hex_value(p[i]), lo = hex_value(p[i + 1]);
    if ((hi | lo) < 0) break;
    v[count++] = static_cast<unsigned char>(hi << 4 | lo);
    i += 2;
    blanks = 0;
  }
  src.consume(i);
  return count;
}

// parse_pairs skips to the first "=" within the first 1 MiB of text and then
// stores up to |n| hex pairs; each pair may be preceded by up to 1 MiB of
// tabs, line feeds and spaces.
unsigned parse_pairs(FILE* fp, unsigned char* v, unsigned n) {
  Source src(fp);
  int c;
  size_t seen = 0;
  do {
    // Endless input (/dev/zero) without an "=" is not a record.
    if (seen++ == kEqualsSearchLimit) return 0;
    c = src.next();
    if (c == kEnd) return 0;
  } while (c != '=');

  unsigned count = 0;
  size_t blanks = 0;
  const bool wide = cpu_has(CPU_PCLMUL_AVX2);
  while (count < n) {
    count = bulk_pairs(src, v, count, n, blanks, wide);
    if (count == n || blanks > kBlankRunLimit) break;
    c = src.next();
    while (is_blank(c) && ++blanks <= kBlankRunLimit) c = src.next();
    if (c == kEnd || blanks > kBlankRunLimit) break;
    const int second = src.next();
    if (second == kEnd) break;
    const int hi = hex_value(c);
    const int lo = hex_value(second);
    if ((hi | lo) < 0) break;
    v[count++] = static_cast<unsigned char>(hi << 4 | lo);
    blanks = 0;
  }
  return count;
}

}  // namespace

int byte_fdump(FILE* fp, const char* label, const unsigned char* v, unsigned n_byte) {
  const int head = fprintf(fp, "%s = ", label);
  if (head < 0) return head;
  long total = head;

  std::array<char, kDumpChunk> text{};  // zeroed: the observer sees all of it
  static_assert(kDumpChunk % 64 == 0, "whole 32-byte blocks per chunk");
  for (unsigned i = 0; i < n_byte;) {
    const unsigned n = n_byte - i < kDumpChunk / 2 ? n_byte - i : kDumpChunk / 2;
    unsigned k = n / 32 * 32;
    hex_encode_blocks(text.data(), v + i, k);
    for (; k < n; ++k) {
      text[2 * k] = hex_digit(v[i + k] >> 4);
      text[2 * k + 1] = hex_digit(v[i + k] & 15);
    }
    const size_t filled = 2 * size_t{n};
    if (fwrite(text.data(), 1, filled, fp) != filled) {
      total = -1;
      break;
    }
    total += static_cast<long>(filled);
    i += n;
  }
  // The hex of a secret key passes through.
  ct::secure_zero(text.data(), std::min<size_t>(text.size(), 2 * size_t{n_byte}));
  show_scratch("dump", text.data(), text.size());
  return static_cast<int>(total);
}

void set_hex_scratch_observer(hex_scratch_observer observer) {
  scratch_observer.store(observer, std::memory_order_release);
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

}  // namespace zor
