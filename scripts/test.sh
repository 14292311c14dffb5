#!/bin/sh
# Builds the project and runs every test: the CTest suite of the release
# build (the fast unit suites first, so a broken build fails in seconds),
# then the sanitizer build of the same tests, the ThreadSanitizer build of
# the concurrency and root-finder cases, a short smoke run of each fuzzer,
# the leak check of the three programs (on the release build) and the
# constant-time check under valgrind, and the aarch64 cross build under
# qemu-aarch64. Every stage uses every CPU the run may use; each prints its
# wall time as it ends, and a table of all stages closes the run (also when
# a stage fails). ZOR_QUICK=1 stops after the release suite.
set -e
cd "$(dirname "$0")/.."
scripts/deps.sh
# qemu-user runs the programs on an emulated CPU without PCLMULQDQ and AVX;
# without it those cases skip.
scripts/deps.sh qemu || echo "qemu-user is not available: the emulated-CPU cases skip"
jobs=$(nproc)
table=""
started=$(date +%s)

# show_table prints each stage's wall time and the whole run's.
show_table() {
  echo "== stage times (wall, $jobs CPUs)"
  printf '%s' "$table" | awk -F'|' '{ printf "  %-36s %3d:%02d  %s\n", $1, $2 / 60, $2 % 60, $3 }'
  all=$(($(date +%s) - started))
  printf '  %-36s %3d:%02d\n' "total" $((all / 60)) $((all % 60))
}

# stage NAME COMMAND... runs one stage and records its time; a failing
# stage ends the run after the table.
stage() {
  name=$1
  shift
  echo "== $name"
  t0=$(date +%s)
  status=0
  "$@" || status=$?
  t=$(($(date +%s) - t0))
  result=passed
  [ "$status" -eq 0 ] || result="FAILED (status $status)"
  table="$table$name|$t|$result
"
  printf '== %s: %d:%02d, %s\n' "$name" $((t / 60)) $((t % 60)) "$result"
  if [ "$status" -ne 0 ]; then
    show_table
    exit "$status"
  fi
}

release_build() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release && cmake --build build -j "$jobs"
}

stage "release build" release_build
# The unit stage stops at its first failure: the cheap field and kernel
# cases start first, so a broken field constant ends it within a second.
stage "unit suites" ctest --test-dir build --output-on-failure -j"$jobs" -L unit --stop-on-failure
stage "the other release suites" ctest --test-dir build --output-on-failure -j"$jobs" -LE unit
if [ "${ZOR_QUICK:-0}" = 1 ]; then
  show_table
  exit 0
fi
stage "ASan + UBSan build and tests" scripts/sanitize.sh
stage "ThreadSanitizer" scripts/tsan.sh
stage "fuzz smoke runs" env FUZZ_SECONDS="${FUZZ_SECONDS:-20}" scripts/fuzz.sh
stage "leak check of the programs" env BUILD_DIR=build scripts/leak-check.sh
stage "constant-time check" scripts/ct-check.sh
stage "aarch64 under qemu-aarch64" scripts/aarch64.sh
show_table
