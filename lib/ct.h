// Constant-time helpers: masks, secure wiping and valgrind-driven secret
// marking (active in a ZOR_CT_CHECK build, no-ops otherwise).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef ZOR_CT_CHECK
#include <valgrind/memcheck.h>
#endif

namespace zor {

namespace ct {

// mask_bit widens bit 0 of |b| into 0x00 or 0xff.. without a branch.
inline uint64_t mask64(uint64_t bit) {
  return 0 - (bit & 1);
}
inline uint8_t mask8(uint8_t bit) {
  return static_cast<uint8_t>(0 - (bit & 1));
}

// value_barrier keeps the compiler from reasoning about |v| (and so from
// turning masked code back into branches).
template <typename T>
inline T value_barrier(T v) {
  __asm__("" : "+r"(v));
  return v;
}

// secure_zero clears |n| bytes in a way the compiler cannot remove.
inline void secure_zero(void* p, size_t n) {
  std::memset(p, 0, n);
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

// secret marks memory as secret: under the checker every branch or index
// that depends on it is reported. declassify marks it public again; each
// call says why the value is public.
inline void secret(const void* p, size_t n) {
#ifdef ZOR_CT_CHECK
  VALGRIND_MAKE_MEM_UNDEFINED(p, n);
#else
  (void)p, (void)n;
#endif
}
inline void declassify(const void* p, size_t n) {
#ifdef ZOR_CT_CHECK
  VALGRIND_MAKE_MEM_DEFINED(p, n);
#else
  (void)p, (void)n;
#endif
}

}  // namespace ct

}  // namespace zor
