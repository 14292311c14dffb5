#!/bin/sh
# Time and peak memory of zor-sign and zor-verify on a sparse message file
# (default 4 GiB of zeros), next to sha512sum on the same file: the median
# wall time of ZOR_BENCH_RUNS runs (default 3) and the largest peak resident
# set (GNU time's %M, the maximum resident set of time -v) of each. Runs pinned to the CPUs of ZOR_BENCH_CPUS
# (default 1) with taskset; the temporary directory is made and removed here.
#
#   scripts/bench-stream.sh                 ZOR_BENCH_GIB=4 ZOR_BENCH_CPUS=1
set -e
cd "$(dirname "$0")/.."
scripts/deps.sh
[ -x /usr/bin/time ] || { echo "bench-stream.sh: needs GNU time (apt-get install time)" >&2; exit 1; }
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target zor-genkey zor-sign zor-verify >/dev/null
runs=${ZOR_BENCH_RUNS:-3}
gib=${ZOR_BENCH_GIB:-4}
cpus=${ZOR_BENCH_CPUS:-1}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

msg="$dir/message"
truncate -s "${gib}G" "$msg"
build/tools/zor-genkey "$dir/pk" "$dir/sk" >/dev/null
build/tools/zor-sign "$dir/sk" "$msg" >"$dir/sig"

# measure <label> <command...>: one line with the median wall seconds and the
# largest peak RSS in MB over $runs runs.
measure() {
  label=$1
  shift
  i=0
  while [ "$i" -lt "$runs" ]; do
    /usr/bin/time -f "%e %M" -o "$dir/time" taskset -c "$cpus" "$@" >/dev/null 2>&1 ||
      { echo "failed: $*" >&2; exit 1; }
    cat "$dir/time"
    i=$((i + 1))
  done | sort -n | awk -v label="$label" -v gib="$gib" '
    { t[NR] = $1; if ($2 > rss) rss = $2 }
    END { printf "| %s, %d GiB sparse file | %.2f s | %.1f MB |\n", label, gib, t[int((NR + 1) / 2)], rss / 1024 }'
}

echo "| run | median time | peak memory |"
echo "|---|---|---|"
measure "sha512sum" sha512sum "$msg"
measure "zor-sign" build/tools/zor-sign "$dir/sk" "$msg"
measure "zor-verify" build/tools/zor-verify "$dir/pk" "$dir/sig" "$msg"
