#include "threads.h"

#include <sched.h>

#include <cstdlib>

namespace {

constexpr unsigned kMaxEnvThreads = 256;
constexpr unsigned kMaxDefaultThreads = 8;

// env_threads is ZOR_THREADS as a decimal 1-256, or 0.
unsigned env_threads() {
  const char* s = std::getenv("ZOR_THREADS");
  if (s == nullptr || *s == '\0') return 0;
  unsigned v = 0;
  for (; *s != '\0'; s++) {
    if (*s < '0' || *s > '9') return 0;
    v = v * 10 + static_cast<unsigned>(*s - '0');
    if (v > kMaxEnvThreads) return 0;
  }
  return v;
}

unsigned affinity_cpus() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

}  // namespace

unsigned zor_thread_count() {
  if (const unsigned n = env_threads()) return n;
  const unsigned n = affinity_cpus();
  return n < kMaxDefaultThreads ? n : kMaxDefaultThreads;
}
