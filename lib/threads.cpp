// Thread count for signing and key generation.
#include "threads.h"

#include <sched.h>
#include <zor/api.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace zor {

namespace {

constexpr unsigned kMaxThreads = 256;
constexpr unsigned kDefaultMax = 8;

std::atomic<unsigned> g_set_threads{0};

// env_threads is ZOR_THREADS when it is a decimal 1-256, else 0.
unsigned env_threads() {
  const char* s = std::getenv("ZOR_THREADS");
  if (s == nullptr || *s == '\0' || std::strlen(s) > 3) return 0;
  unsigned v = 0;
  for (; *s != '\0'; s++) {
    if (*s < '0' || *s > '9') return 0;
    v = v * 10 + static_cast<unsigned>(*s - '0');
  }
  return v <= kMaxThreads ? v : 0;
}

unsigned affinity_threads() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n < 1 ? 1 : n > static_cast<int>(kDefaultMax) ? kDefaultMax : static_cast<unsigned>(n);
}

}  // namespace

unsigned zor_thread_count() {
  if (const unsigned n = g_set_threads.load(std::memory_order_relaxed)) return n;
  if (const unsigned n = env_threads()) return n;
  return affinity_threads();
}

}  // namespace zor

// The public call, declared with C linkage in <zor/api.h>.
using namespace zor;

void zor_set_threads(unsigned n) {
  g_set_threads.store(n > kMaxThreads ? kMaxThreads : n, std::memory_order_relaxed);
}
