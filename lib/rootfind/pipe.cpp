// The handoff between the two threads of a pipelined root finding: a
// published count per thread, a bounded spin and then a futex sleep, so that
// a reader on a busy host gives its core away instead of spinning on it.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

#include "rootfind/internal.h"

namespace zor {

namespace {

// A reader spins on plain loads for about 10-30 us before it sleeps: the
// writer finishes a coefficient every 0.1-0.3 us, so a short wait ends while
// spinning, and a wait past this bound is a descheduled writer, worth a
// sleep. No PAUSE in the loop: under a hypervisor that exits on PAUSE loops
// it would give the virtual CPU away (measured here: 120 ns per PAUSE), and
// the wake-up after a sleep costs as much as the wait it saves.
constexpr int kSpins = 1 << 17;

int* word(const rf_progress& p) {
  static_assert(sizeof(std::atomic<int>) == sizeof(int), "futex on the counter itself");
  return reinterpret_cast<int*>(const_cast<std::atomic<int>*>(&p.done));
}

}  // namespace

int rf_wait_progress(const rf_progress& p, int need) {
  for (int i = 0; i < kSpins; i++) {
    const int seen = p.done.load(std::memory_order_acquire);
    if (seen >= need) return seen;
  }
  auto& sleepers = const_cast<rf_progress&>(p).sleepers;
  sleepers.fetch_add(1, std::memory_order_seq_cst);
  int seen;
  // Sleeps only while the count is still |seen|; spurious returns loop.
  while ((seen = p.done.load(std::memory_order_seq_cst)) < need)
    syscall(SYS_futex, word(p), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
  sleepers.fetch_sub(1, std::memory_order_relaxed);
  return seen;
}

void rf_publish_progress(rf_progress& p, int count, bool wake) {
  p.done.store(count, std::memory_order_release);
  if (!wake) return;
  // Pairs with the sleeper's increment: either it sees the count or this
  // load sees it.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (p.sleepers.load(std::memory_order_relaxed) != 0)
    syscall(SYS_futex, word(p), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace zor
