// Constant-time helpers: masks, secure wiping, the owner of secret heap
// blocks and valgrind-driven secret marking (active in a ZOR_CT_CHECK build,
// no-ops otherwise).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#ifdef ZOR_CT_CHECK
#include <valgrind/memcheck.h>
#endif

namespace zor {

namespace ct {

// mask64 widens bit 0 of |bit| into a word of all zeros or all ones, without
// a branch; the higher bits of |bit| are ignored.
inline uint64_t mask64(uint64_t bit) {
  return 0 - (bit & 1);
}
// mask8 is mask64 for a byte: 0x00 or 0xff from bit 0 of |bit|.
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

// secure_zero clears |n| bytes in a way the compiler cannot remove; |p| may
// be null when |n| is 0.
inline void secure_zero(void* p, size_t n) {
  if (n == 0) return;
  std::memset(p, 0, n);
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

// secret_block owns one value-initialised T on the heap, 64-byte aligned for
// aligned vector loads, and clears its bytes before releasing it. get() is
// null when the allocation failed or |take| was false; callers check it.
template <typename T>
class secret_block {
 public:
  explicit secret_block(bool take = true) : p_(take ? allocate() : nullptr) {}
  ~secret_block() {
    if (p_ == nullptr) return;
    p_->~T();
    secure_zero(p_, kSize);
    std::free(p_);
  }
  secret_block(const secret_block&) = delete;
  secret_block& operator=(const secret_block&) = delete;

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }

 private:
  static constexpr size_t kSize = (sizeof(T) + 63) / 64 * 64;
  static T* allocate() {
    void* p = std::aligned_alloc(64, kSize);
    if (p == nullptr) return nullptr;
    std::memset(p, 0, kSize);
    return new (p) T();
  }
  T* p_;
};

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
// declassify ends the secret marking of the |n| bytes at |p|.
inline void declassify(const void* p, size_t n) {
#ifdef ZOR_CT_CHECK
  VALGRIND_MAKE_MEM_DEFINED(p, n);
#else
  (void)p, (void)n;
#endif
}

}  // namespace ct

}  // namespace zor
