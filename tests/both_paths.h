// Kernels with a plain and a vector form, both inside one unit case: the
// vector form is what the CPU picks, the plain one runs only with the
// features hidden, which no unit case would do on an AVX2 machine otherwise.
#pragma once
#include <gtest/gtest.h>

#include "cpu.h"

namespace zor_test {

// on_both_paths runs |body| on the kernels the CPU picks, then with every
// optional feature hidden (the plain kernels), and gives the mask back.
template <typename Body>
void on_both_paths(const Body& body) {
  for (const unsigned hide : {0u, ~0u}) {
    SCOPED_TRACE(hide ? "features hidden: plain kernels" : "the kernels this CPU picks");
    zor::cpu_set_mask(hide);
    body();
  }
  zor::cpu_set_mask(0);
}

}  // namespace zor_test
