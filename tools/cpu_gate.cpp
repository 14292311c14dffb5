// Every program links this file. It is compiled without AVX and PCLMULQDQ
// (see tools/CMakeLists.txt) and its constructor runs first, before the
// library's static initialisers and before main, so that a CPU without the
// baseline gets one line on standard error and status -1 instead of an
// illegal-instruction crash somewhere later.
#include <unistd.h>

#include <cstring>

#include "cpu_baseline.h"

using namespace zor;

namespace {

__attribute__((constructor(101))) void require_cpu_baseline() {
  if (zor_cpu_baseline_ok()) return;
  const ssize_t w =
      write(STDERR_FILENO, zor_cpu_baseline_message, std::strlen(zor_cpu_baseline_message));
  (void)w;  // nothing better to do when standard error is gone
  _exit(-1);
}

}  // namespace
