#!/bin/bash
# Ferry against NSIS on the same payload, side by side, in one Wine prefix.
#   bench/versus_nsis.sh [BUILD_DIR]      (part of make bench)
# Environment: FERRY_BENCH_RUNS (default 3) installs of each installer;
# FERRY_BENCH_BUSY=1 keeps the other core busy (a `yes` loop) during the timed runs;
# FERRY_BENCH_WINEPREFIX (default BUILD_DIR/bench/wineprefix).
# Installs Debian's nsis package when makensis is missing (the benchmark only needs it).
# Prints one table of ratios (Ferry / NSIS) of medians, also written to
# BUILD_DIR/bench/versus-nsis.txt. bench/README.md says what each row means.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-$root/build}
mkdir -p "$build/bench"
build=$(cd "$build" && pwd)
out=$build/bench
runs=${FERRY_BENCH_RUNS:-3}
busy=${FERRY_BENCH_BUSY:-0}

ferry=$build/native/builder/ferry
stub=$build/cross/engine/ferry-stub.exe
placeholder=$build/cross/tests/driver/ferry-placeholder-uninstall.exe
for f in "$ferry" "$stub" "$placeholder"; do
  [ -f "$f" ] || { echo "bench: $f is missing; run 'make build' first" >&2; exit 1; }
done
say() { echo "bench: $*" >&2; }

if ! command -v makensis >/dev/null; then
  say "installing Debian's nsis package (benchmark peer)"
  as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends nsis >/dev/null
fi
nsis_stubs=/usr/share/nsis/Stubs

export FERRY_BUILD_DIR=$build
export FERRY_WINEPREFIX=${FERRY_BENCH_WINEPREFIX:-$out/wineprefix}
wine_run=$root/scripts/wine-run
drive_c=$FERRY_WINEPREFIX/drive_c
target=$drive_c/Bench/Install
copy=$drive_c/Bench/Copy

measured() {
  local report
  status=124 wall=0 user=0 sys=0 maxrss=0 hwm=0 anon=0 file=0 samples=0 server_cpu=0
  report=$(python3 "$here/measure.py" --wineprefix "$FERRY_WINEPREFIX" --timeout 900 "$@") \
    || { echo "bench: measuring failed: $*" >&2; exit 1; }
  eval "$report"
}
winpath() { local p=${1//\//\\}; echo "Z:$p"; }
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
clear_folder() { [ -e "$1" ] && chmod -R u+w "$1" && rm -rf "$1"; true; }

# --- the payload: the same generator and arguments as bench/run.sh, so it is shared ---
payload=$out/payload
want="$(sha256sum "$here/make_payload.py" | cut -c1-16) 200 MB 2000 files seed 1"
if [ ! -d "$payload" ] || [ "$(cat "$out/payload.stamp" 2>/dev/null)" != "$want" ]; then
  say "making $payload"
  rm -f "$out/payload.stamp"
  python3 "$here/make_payload.py" "$payload" --megabytes 200 --files 2000 --seed 1
  echo "$want" >"$out/payload.stamp"
fi
# One line that names the payload's content: equal on two machines means equal files.
payload_sum=$(cd "$payload" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum | sha256sum | cut -c1-16)

# --- build: ferry and makensis, zlib and bzip2, timed ---
declare -A R
for method in zlib bzip2; do
  cat >"$out/versus-$method.toml" <<EOF
product = "Ferry Bench"
silent = true
compression = "$method"
default-folder = "C:\\\\Bench\\\\Install"
uninstaller = "$placeholder"

[[files]]
source = "payload"
EOF
  say "ferry build ($method)"
  rm -f "$out/ferry-$method.exe"
  measured -- "$ferry" build "$out/versus-$method.toml" -o "$out/ferry-$method.exe" --stub "$stub"
  [ "$status" = 0 ] || { echo "bench: ferry build failed ($status)" >&2; exit 1; }
  R[ferry.$method.build]=$wall R[ferry.$method.build_rss]=$maxrss
  R[ferry.$method.size]=$(stat -c %s "$out/ferry-$method.exe")
  say "makensis ($method)"
  rm -f "$out/nsis-$method.exe"
  measured -- makensis -V1 -DCOMPRESSOR="$method" -DPAYLOAD="$payload" -DOUTFILE="$out/nsis-$method.exe" \
    "$here/nsis/silent.nsi"
  [ "$status" = 0 ] || { echo "bench: makensis failed ($status)" >&2; exit 1; }
  R[nsis.$method.build]=$wall R[nsis.$method.build_rss]=$maxrss
  R[nsis.$method.size]=$(stat -c %s "$out/nsis-$method.exe")
done

# --- the wineserver is started before timing, outside the timed processes ---
say "warming Wine in $FERRY_WINEPREFIX"
"$wine_run" cmd /c exit 0 >/dev/null 2>&1 || { echo "bench: Wine does not start" >&2; exit 1; }

busy_pid=
stop_busy() { [ -n "$busy_pid" ] && kill "$busy_pid" 2>/dev/null; busy_pid=; true; }
trap stop_busy EXIT
if [ "$busy" = 1 ]; then
  yes >/dev/null &
  busy_pid=$!
  say "the other core is kept busy (pid $busy_pid)"
fi

# install TOOL METHOD: one timed silent install into the emptied folder, checked.
declare -A WALL SYS HWM
install() {
  local tool=$1 method=$2 exe=$1-$2.exe
  clear_folder "$target"
  sync
  measured --watch "$exe" -- "$wine_run" "$(winpath "$out/$exe")"
  [ "$status" = 0 ] || { echo "bench: $exe ended with $status" >&2; exit 1; }
  diff -r -x uninstall.exe "$payload" "$target" >"$out/diff.txt" \
    || { echo "bench: $exe installed a tree that differs from the payload (see $out/diff.txt)" >&2; exit 1; }
  WALL[$tool.$method]+="$wall " SYS[$tool.$method]+="$sys " HWM[$tool.$method]+="$hwm "
}
xcopy_once() {
  clear_folder "$copy"
  sync
  measured --watch xcopy.exe -- "$wine_run" xcopy /E /I /Q /Y "$(winpath "$payload")" 'C:\Bench\Copy'
  [ "$status" = 0 ] || { echo "bench: xcopy ended with $status" >&2; exit 1; }
  WALL[xcopy]+="$wall "
}
# Alternating: each round installs every installer once, Ferry and NSIS in turn, so
# a change of the machine's load falls on both alike.
for i in $(seq 1 "$runs"); do
  say "round $i of $runs"
  for method in zlib bzip2; do
    install ferry "$method"
    install nsis "$method"
  done
  xcopy_once
done
clear_folder "$target"
clear_folder "$copy"
stop_busy

med() { median ${1}; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "-"}'; }
mb() { awk -v b="$1" 'BEGIN {printf "%.2f MB", b / 1e6}'; }
kmb() { awk -v k="$1" 'BEGIN {printf "%.1f MB", k / 1024}'; }
sec() { awk -v s="$1" 'BEGIN {printf "%.2f s", s}'; }
row() { printf '| %-34s | %14s | %14s | %13s |\n' "$@"; }
{
  echo "Ferry against NSIS $(makensis -VERSION), $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "commit $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?'), $(wine --version), $(nproc) cores," \
       "load $(cut -d' ' -f1-3 /proc/loadavg), other core $([ "$busy" = 1 ] && echo busy || echo not loaded by the bench)"
  echo "payload $(find "$payload" -type f | wc -l) files, $(mb "$(find "$payload" -type f -printf '%s\n' | awk '{s+=$1} END {print s+0}')"), content $payload_sum; medians of $runs alternating runs"
  echo
  row "figure" "Ferry" "NSIS" "Ferry / NSIS"
  row "---" "---:" "---:" "---:"
  for m in zlib bzip2; do
    f=$(med "${WALL[ferry.$m]}") n=$(med "${WALL[nsis.$m]}")
    row "silent install, $m" "$(sec "$f")" "$(sec "$n")" "$(ratio "$f" "$n")"
  done
  x=$(med "${WALL[xcopy]}")
  row "xcopy floor (Wine), ratio to it" "$(ratio "$(med "${WALL[ferry.zlib]}")" "$x") x" \
      "$(ratio "$(med "${WALL[nsis.zlib]}")" "$x") x" "xcopy $(sec "$x")"
  for m in zlib bzip2; do
    f=$(med "${SYS[ferry.$m]}") n=$(med "${SYS[nsis.$m]}")
    row "install system time, $m" "$(sec "$f")" "$(sec "$n")" "$(ratio "$f" "$n")"
  done
  for m in zlib bzip2; do
    f=$(median ${HWM[ferry.$m]}) n=$(median ${HWM[nsis.$m]})
    row "peak memory of setup.exe, $m" "$(kmb "$f")" "$(kmb "$n")" "$(ratio "$f" "$n")"
  done
  for m in zlib bzip2; do
    row "build time, $m" "$(sec "${R[ferry.$m.build]}")" "$(sec "${R[nsis.$m.build]}")" \
        "$(ratio "${R[ferry.$m.build]}" "${R[nsis.$m.build]}")"
  done
  for m in zlib bzip2; do
    row "builder peak memory, $m" "$(kmb "${R[ferry.$m.build_rss]}")" "$(kmb "${R[nsis.$m.build_rss]}")" \
        "$(ratio "${R[ferry.$m.build_rss]}" "${R[nsis.$m.build_rss]}")"
  done
  for m in zlib bzip2; do
    row "installer size, $m" "$(mb "${R[ferry.$m.size]}")" "$(mb "${R[nsis.$m.size]}")" \
        "$(ratio "${R[ferry.$m.size]}" "${R[nsis.$m.size]}")"
  done
  s=$(stat -c %s "$stub") z=$(stat -c %s "$nsis_stubs/zlib-x86-ansi") b=$(stat -c %s "$nsis_stubs/bzip2-x86-ansi")
  row "stub (Ferry: both methods)" "$s B" "$z B (zlib)" "$(ratio "$s" "$z")"
  row "" "" "$b B (bzip2)" "$(ratio "$s" "$b")"
} | tee "$out/versus-nsis.txt"
