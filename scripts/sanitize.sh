#!/bin/sh
# Builds the library, the programs and the unit tests with AddressSanitizer
# and UndefinedBehaviorSanitizer (-DZOR_SANITIZE=ON) and runs the tests.
# Tests that need more memory than a sanitized run can give (the message
# larger than 4 GiB: suite ToolsHuge, its serial registration and anything
# labelled "large") are left out; they skip themselves under a sanitizer
# anyway. So is install_consumer: it builds a separate project against the
# installed (here instrumented) library without the sanitizer runtime. The
# whole-program reruns on the 128-bit and portable kernels (*_baseline,
# *_portable) are left out too: the sanitized kernel tests already run every
# path, and the reruns would double the signing time of a small CI machine.
# So are the whole root findings on the portable lane (Paths/Kernel.*/portable,
# minutes each when instrumented); its short direct cases (Widths/KernelDirect)
# stay. The run is a short one (ZOR_TEST_SHORT=1, tests/short_run.h): its
# signing cases sign on seeds whose first attempt succeeds and on fewer
# threads, as the portable reruns do.
#
#   scripts/sanitize.sh                 BUILD_DIR (default build-asan)
#   CTEST_ARGS="-R Utils" scripts/sanitize.sh
set -e
cd "$(dirname "$0")/.."
scripts/deps.sh
build=${BUILD_DIR:-build-asan}
jobs=${JOBS:-$(nproc)}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOR_SANITIZE=ON \
  -DZOR_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs"
# Leaks are errors; the random source's recording buffer stays reachable
# through a static pointer and so is not reported.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export ZOR_TEST_SHORT=1
# shellcheck disable=SC2086
ctest --test-dir "$build" --output-on-failure -j "$jobs" -E 'ToolsHuge|over_4gib|install_consumer|_baseline$|_portable$|Paths/Kernel[.].*/portable' -LE large $CTEST_ARGS
