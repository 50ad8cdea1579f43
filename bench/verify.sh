#!/bin/bash
# How long `ferry verify` takes: the demo installer (silent, with Ferry's uninstaller)
# verified FERRY_BENCH_RUNS times (default 3) from the cached clean prefix, once with
# --wizard, and the making of the clean prefix itself, in a cache folder of its own.
#   bash bench/verify.sh [BUILD_DIR]        (after make build)
# Writes the table to BUILD_DIR/bench/verify.txt.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-$root/build}
mkdir -p "$build/bench/verify"
build=$(cd "$build" && pwd)
out=$build/bench/verify
runs=${FERRY_BENCH_RUNS:-3}
ferry=$build/native/builder/ferry
[ -x "$ferry" ] || { echo "bench: $ferry is missing; run 'make build' first" >&2; exit 1; }

rm -rf "$out/project"
cp -r "$root/examples/demo" "$out/project"
{ echo "silent = true"; cat "$root/examples/demo/ferry.toml"; } >"$out/project/ferry.toml"
"$ferry" build "$out/project/ferry.toml" -o "$out/setup.exe" >/dev/null

# A cache of its own, made anew: the first run includes the clean prefix.
export XDG_CACHE_HOME=$out/cache
rm -rf "$XDG_CACHE_HOME"
seconds() {
  local start end
  start=$(date +%s.%N)
  "$ferry" verify "$out/setup.exe" "$@" >"$out/last.txt" 2>&1 || { cat "$out/last.txt" >&2; exit 1; }
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }'
}
{
  echo "ferry verify, demo installer (seconds of wall time)"
  echo "first run, clean prefix made:  $(seconds)"
  each=""
  for _ in $(seq 1 "$runs"); do each="$each $(seconds)"; done
  echo "silent, cached prefix:        $each"
  echo "--wizard (8 pages):            $(seconds --wizard)"
} | tee "$out/../verify.txt"
