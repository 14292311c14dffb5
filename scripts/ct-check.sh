#!/bin/sh
# Constant-time check: builds the library with -DZOR_CT_CHECK=ON, where
# ct::secret / ct::declassify are valgrind memcheck client requests, and runs
# tests/ct/ct_harness under memcheck. The harness marks the random seed
# secret, so the key, the random values and every working value derived from
# them are "undefined" to memcheck, and each branch or memory index that
# depends on one is reported. Two passes: ZOR_CPU_MASK=7 runs every step on
# the 128-bit PCLMULQDQ/AVX2 kernels, ZOR_CPU_MASK=ffffffff the steps of
# CT_PORTABLE_STEPS on the portable ones (the root finder there is slow
# under valgrind, so the signing step is left to the first pass, which runs
# the same driver code). The VPCLMULQDQ kernels are not covered (valgrind
# cannot execute them) and share their schedule with the 128-bit ones.
# Every step of both passes is a valgrind of its own, JOBS (default: the
# CPUs) at a time, the longest first; each writes its own log.
#
#   scripts/ct-check.sh                  both passes
#   scripts/ct-check.sh keygen gcd       chosen steps, both passes
#   CT_ORIGINS=1 scripts/ct-check.sh ..  also show where secrets came from
#
# BUILD_DIR defaults to build-ct. First a deliberate leak is run: memcheck
# must report it, or the marking is not live and the check proves nothing.
set -e
cd "$(dirname "$0")/.."
root=$(pwd)
build=${BUILD_DIR:-build-ct}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
jobs=${JOBS:-$(nproc)}
# Signing on two threads checks the threaded attempt loop too; valgrind runs
# the threads one at a time, so more would only add attempts drawn ahead.
export ZOR_THREADS="${ZOR_THREADS:-2}"
# --fair-sched keeps the two threads' share of valgrind's lock even (see
# scripts/leak-check.sh).
vg="valgrind --tool=memcheck --fair-sched=yes --error-exitcode=99 --num-callers=30 --suppressions=tests/ct/ct.supp ${CT_SUPP:+--suppressions=$CT_SUPP}"
[ "${CT_ORIGINS:-0}" = 1 ] && vg="$vg --track-origins=yes"

# explain_sigill names the functions of $1 that hold VMOVQ xmm, xmm in its
# 66 0F D6 register form: valgrind 3.19 cannot execute it (SIGILL), and
# compilers pick it for some moves out of xmm8..xmm15.
explain_sigill() {
  echo "valgrind cannot execute VMOVQ xmm, xmm (66 0F D6, register form), found in:"
  objdump -d --demangle "$1" | awk '/^[0-9a-f]+ </ { fn = $0 }
    /\t(c5 [7f]9|c4 [0-9a-f][0-9a-f] [0-9a-f]9) d6 [c-f][0-9a-f] / { print "  " fn }' | sort -u
}

# check MASK STEP runs one step of the harness with ZOR_CPU_MASK=MASK.
check() {
  mask=$1 step=$2 log="$build/ct-$1-$2.log"
  status=0
  ZOR_CPU_MASK=$mask $vg --log-file="$log" "$build/ct_harness" "$step" >"$log.out" || status=$?
  if [ "$status" -ne 0 ]; then
    grep -E 'depends on uninitialised|uninitialised value of size|^==[0-9]+==    (at|by) ' \
      "$log" | head -200
    echo "ct-check: FAILED (status $status, ZOR_CPU_MASK=$mask, step $step), full report in $log"
    [ "$status" -eq 132 ] && explain_sigill "$build/ct_harness"
    return 1
  fi
  echo "ct-check: no secret-dependent branch or index found (ZOR_CPU_MASK=$mask, step $step)"
}

# "ct-check.sh --step MASK STEP" is how xargs below runs one check.
if [ "${1:-}" = --step ]; then
  check "$2" "$3"
  exit $?
fi

scripts/deps.sh valgrind
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZOR_CT_CHECK=ON -DZOR_TESTS=OFF \
  -DZOR_BENCH=OFF >/dev/null
cmake --build "$build" --target zor -j "$jobs"
${CXX:-c++} -std=c++20 -O2 -g -Wall -Wextra -Werror -DZOR_CT_CHECK=1 -Iinclude -Ilib \
  tests/ct/ct_harness.cpp "$build/lib/libzor.a" -lcrypto -o "$build/ct_harness"

status=0
ZOR_CPU_MASK=7 $vg --log-file="$build/ct-leak.log" "$build/ct_harness" leak >/dev/null || status=$?
if [ "$status" -ne 99 ] || ! grep -q 'depends on uninitialised value' "$build/ct-leak.log"; then
  echo "ct-check: the deliberate leak was not reported (status $status): marking is not live"
  exit 1
fi
echo "ct-check: deliberate leak reported, marking is live"

known="rootfind keygen central hex gcd iso sign"
fast="$*"
portable="$*"
[ -n "$fast" ] || fast=$known
[ -n "$portable" ] || portable=${CT_PORTABLE_STEPS:-keygen central iso gcd rootfind hex}
# One line "MASK STEP" per check: the portable root finding and key
# generation take the longest and go first, steps the lists do not know last.
{
  for step in $known; do
    case " $portable " in *" $step "*) echo "ffffffff $step" ;; esac
  done
  for step in sign keygen rootfind central hex gcd iso; do
    case " $fast " in *" $step "*) echo "7 $step" ;; esac
  done
  for step in $fast; do
    case " $known " in *" $step "*) ;; *) printf '7 %s\nffffffff %s\n' "$step" "$step" ;; esac
  done
} | BUILD_DIR="$build" xargs -P "$jobs" -L 1 "$root/scripts/ct-check.sh" --step || {
  echo "ct-check: FAILED"
  exit 1
}
echo "ct-check: passed"
