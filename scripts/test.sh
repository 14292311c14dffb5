#!/bin/sh
# Builds the project and runs every test: the CTest suite of the release
# build (the fast unit suites first, so a broken build fails in seconds),
# then the sanitizer build of the same tests, a short smoke run of each
# fuzzer, the leak check of the three programs and the constant-time check
# under valgrind, and the aarch64 cross build under qemu-aarch64.
# ZOR_QUICK=1 stops after the release suite.
set -e
cd "$(dirname "$0")/.."
scripts/deps.sh
# qemu-user runs the programs on an emulated CPU without PCLMULQDQ and AVX;
# without it those cases skip.
scripts/deps.sh qemu || echo "qemu-user is not available: the emulated-CPU cases skip"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build
echo "== unit suites"
ctest --test-dir build --output-on-failure -j"$(nproc)" -L unit
echo "== the other suites"
ctest --test-dir build --output-on-failure -j"$(nproc)" -LE unit
[ "${ZOR_QUICK:-0}" = 1 ] && exit 0

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
scripts/sanitize.sh
echo "== ThreadSanitizer (concurrency tests)"
scripts/tsan.sh
echo "== fuzz smoke runs"
FUZZ_SECONDS=${FUZZ_SECONDS:-20} scripts/fuzz.sh
echo "== leak check of the programs"
scripts/leak-check.sh
echo "== constant-time check (valgrind, 128-bit PCLMULQDQ and portable kernels)"
scripts/ct-check.sh
echo "== aarch64 cross build under qemu-aarch64, with and without PMULL"
scripts/aarch64.sh
