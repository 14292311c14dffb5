// Checks made inside a child process (forked or re-executed): each failed
// check is reported on standard error, which the parent shows when the
// child's exit status says it failed.
#pragma once
#include <cstdio>

namespace zor_test {

struct ChildChecks {
  bool ok = true;
  void expect(bool cond, const char* what) {
    if (!cond) {
      std::fprintf(stderr, "check failed: %s\n", what);
      ok = false;
    }
  }
};

}  // namespace zor_test
