#!/bin/sh
# Prints the performance table of docs/PERFORMANCE.md: bench_system (medians of
# repeated runs) and the three programs end to end on real files (median of
# ZOR_BENCH_RUNS runs, default 7). Signing is measured at 1, 2, 4 and 8
# threads (with and without the two-thread root finding), zor-sign at the
# default thread count (ZOR_THREADS, else the CPUs it may run on, at most 8);
# pin it with taskset for steadier figures.
set -e
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target bench_system zor-genkey zor-sign zor-verify >/dev/null
runs=${ZOR_BENCH_RUNS:-7}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# median_ms runs a command $runs times and prints the median wall time in ms.
median_ms() {
  i=0
  while [ "$i" -lt "$runs" ]; do
    s=$(date +%s%N)
    "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    e=$(date +%s%N)
    echo $(((e - s) / 1000))
    i=$((i + 1))
  done | sort -n | awk '{ v[NR] = $1 } END { printf "%.1f", v[int((NR + 1) / 2)] / 1000 }'
}

build/bench/bench_system --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_format=console 2>/dev/null >"$dir/bench.txt" || true
cat "$dir/bench.txt" >&2

# field prints column 2 and its unit of the median line of benchmark $1.
field() {
  awk -v n="$1" 'index($1, n) == 1 && $1 ~ /_median$/ { print $2 " " $3; exit }' "$dir/bench.txt"
}
counter() {
  awk -v n="$1" -v c="$2" 'index($1, n) == 1 && $1 ~ /_median$/ { for (i = 1; i <= NF; i++) if (index($i, c "=") == 1) { sub(c "=", "", $i); print $i } }' "$dir/bench.txt"
}

printf 'seed = ' >"$dir/seed"
i=0
while [ $i -lt 48 ]; do printf '%02x' $i >>"$dir/seed"; i=$((i + 1)); done
head -c 1000 /dev/urandom >"$dir/msg"
bin=build/tools
genkey=$(median_ms "$bin/zor-genkey" "$dir/pk" "$dir/sk" "$dir/seed")
"$bin/zor-sign" "$dir/sk" "$dir/msg" >"$dir/sig"
sign=$(median_ms "$bin/zor-sign" "$dir/sk" "$dir/msg")
verify=$(median_ms "$bin/zor-verify" "$dir/pk" "$dir/sig" "$dir/msg")
catpk=$(median_ms sh -c "cat '$dir/pk' > /dev/null")

# The machine every table of docs/PERFORMANCE.md names: model, family and
# the features the kernels choose by.
cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')
family=$(grep -m1 'cpu family' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')
flags=$(grep -m1 flags /proc/cpuinfo | tr ' ' '\n' |
  grep -E '^(pclmulqdq|avx2|vpclmulqdq|avx512f|avx512bw|avx512vl|gfni)$' | tr '\n' ' ' | sed 's/ $//')
echo "Machine: $cpu (family $family; $flags), $(nproc) CPUs, $(date +%Y-%m-%d)"
echo
echo "| measure | median |"
echo "|---|---|"
echo "| gf2ext448_mul (dependent chain) | $(field BM_gf2ext448_mul_) |"
echo "| carry-less multiplies (128/256/512-bit), word products | $(counter BM_clmul_rate_128 products) / $(counter BM_clmul_rate_256 products) / $(counter BM_clmul_rate_512 products) per s |"
# One thread against the bound (every word product of the root finding:
# the squarings' products, reductions and squares and the gcd sweep at the
# kernel's width, the field code around them at 128 bits, each at the rate
# this run measured), then the same root finding on two threads.
for k in "portable:portable (no PCLMULQDQ)" "baseline:baseline (PCLMULQDQ)" "vpclmulqdq:VPCLMULQDQ 256-bit" "vpclmulqdq512:VPCLMULQDQ 512-bit"; do
  b="root_finding/${k%%:*}/threads"
  echo "| one root finding, ${k#*:}, 1 / 2 threads | $(field "$b:1_") / $(field "$b:2_") (bound $(counter "$b:1_" bound_ms) ms, $(counter "$b:1_" of_bound) of it on 1 thread) |"
done
echo "| crypto_sign_keypair | $(field BM_crypto_sign_keypair_) |"
b="BM_crypto_sign/threads:1/"
echo "| crypto_sign, mean of 20 seeded messages, 1 thread | $(field "$b") ($(counter "$b" attempts) attempts, $(counter "$b" root_findings) root findings) |"
for t in 2 4 8; do
  for p in 1 0; do
    b="BM_crypto_sign/threads:$t/pipelined:$p/"
    [ $p = 1 ] && how="attempts on pairs of threads" || how="attempts only"
    echo "| crypto_sign, $t threads, $how | $(field "$b") ($(counter "$b" root_findings) root findings) |"
  done
done
echo "| starting and joining 7 signing workers | $(field BM_worker_start_join/threads:8_) |"
echo "| crypto_sign_open | $(field BM_crypto_sign_open_) |"
echo "| zor-genkey end to end (both files) | $genkey ms |"
threads=$(awk -v z="${ZOR_THREADS:-}" 'BEGIN { print (z ~ /^[0-9]+$/ && z + 0 >= 1 && z + 0 <= 256) ? z + 0 : "default" }')
[ "$threads" = default ] && threads=$(nproc | awk '{ print ($1 > 8) ? 8 : $1 }')
echo "| zor-sign end to end (1000-byte file, system seed, $threads threads) | $sign ms |"
echo "| zor-verify end to end / reading the public key (cat) | $verify ms / $catpk ms |"

# The paths side by side in this run: each with only its own features.
echo
echo "| path | key pair | signature, 1 thread (mean of 4, root findings) | verification |"
echo "|---|---|---|---|"
for k in "portable:portable (ZOR_CPU_MASK=ffffffff)" "pclmul:128-bit PCLMULQDQ (ZOR_CPU_MASK=7)" "widest:widest the CPU has"; do
  n=${k%%:*}
  echo "| ${k#*:} | $(field "path_keypair/${n}_") | $(field "path_sign/$n/messages:4") ($(counter "path_sign/$n/messages:4" root_findings)) | $(field "path_verify/${n}_") |"
done
