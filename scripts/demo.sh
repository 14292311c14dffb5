#!/bin/sh
# Builds the programs, makes a key pair, signs a file and verifies the
# signature, showing each step's result and time. Work files go to
# $ZOR_DEMO_DIR or a fresh temporary directory; the file to sign is the
# first argument (default: README.md).
set -e
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target zor-genkey zor-sign zor-verify
dir=${ZOR_DEMO_DIR:-$(mktemp -d)}
mkdir -p "$dir"
bin=build/tools
msg=${1:-README.md}

step() {
  name=$1
  shift
  start=$(date +%s.%N)
  if "$@" >"$dir/$name.out" 2>&1; then status=0; else status=$?; fi
  end=$(date +%s.%N)
  secs=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
  printf '%-8s status %3d  %7s s  %s\n' "$name" "$status" "$secs" \
    "$(grep -v '^$' "$dir/$name.out" | tail -n 1 | cut -c1-70)"
  return "$status"
}

echo "work files in $dir, message $msg"
step genkey "$bin/zor-genkey" "$dir/pk.txt" "$dir/sk.txt"
step sign "$bin/zor-sign" "$dir/sk.txt" "$msg"
cp "$dir/sign.out" "$dir/signature.txt"
step verify "$bin/zor-verify" "$dir/pk.txt" "$dir/signature.txt" "$msg"
