// The one lock over the process-wide generator state and the program random
// source, and the generator calls made while it is held. Internal to the
// library.
#pragma once

// rng_lock takes the lock; rng_unlock releases it. Not recursive: code that
// holds it draws through randombytes_held and seeds through
// randombytes_init_held.
namespace zor {

void rng_lock();
void rng_unlock();

// rng_guard holds the lock for its scope.
class rng_guard {
 public:
  rng_guard() { rng_lock(); }
  ~rng_guard() { rng_unlock(); }
  rng_guard(const rng_guard&) = delete;
  rng_guard& operator=(const rng_guard&) = delete;
};

// rng_thread_ready sets up the calling thread's cipher context for the
// generator: 1 when it is there, 0 when there was no memory for it. A call
// that can fail checks it before its first draw, so that a draw never ends
// the process for want of memory.
int rng_thread_ready();

// randombytes_held is randombytes for a caller that holds the lock; a
// generator that nothing has seeded seeds itself from the system first.
void randombytes_held(unsigned char* x, unsigned long long xlen);
// randombytes_init_held is randombytes_init for a caller that holds the lock.
void randombytes_init_held(const unsigned char* entropy_input,
                           const unsigned char* personalization_string);

}  // namespace zor
