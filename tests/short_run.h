// The short form of the slow reruns: the reruns on the portable kernels and
// the sanitized run set ZOR_TEST_SHORT=1, where one attempt of a signature
// costs seconds. Their signing cases then sign on seeds whose first attempt
// succeeds and on fewer threads, checking the same things.
#pragma once
#include <cstdlib>
#include <cstring>

namespace zor_test {

inline bool short_run() {
  const char* v = std::getenv("ZOR_TEST_SHORT");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

}  // namespace zor_test
