#!/bin/bash
# Build-side benchmark: how long `ferry build` takes, how much memory it holds and how
# large the installer comes out, in each compression mode, beside makensis (Debian's
# nsis package) with zlib and bzip2 on the same payload. The install side is measured
# by run.sh and versus_nsis.sh.
#
#   bench/build.sh [BUILD_DIR]     (default: build; needs build/native/builder/ferry)
#
# FERRY_BENCH_RUNS rounds (default 3); each round runs every ferry mode and makensis
# one after the other, so a change of the machine's load falls on all of them; the
# table gives medians and the ratio of each ferry mode to its peer (zlib to makensis
# zlib, the others to makensis bzip2). makensis is used only when it is installed;
# this script never installs it. Figures are wall and CPU time and peak memory from
# /usr/bin/time -v, with the load average at the start, since the machine may be
# shared.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
ferry=$build/native/builder/ferry
stub=$build/native/share/ferry/ferry-stub.exe
out=$build/bench-build
payload=$out/payload
runs=${FERRY_BENCH_RUNS:-3}
mkdir -p "$out"

want="$(sha256sum "$here/make_payload.py" | cut -c1-16) 200 MB 2000 files seed 1"
if [ "$(cat "$out/payload.stamp" 2>/dev/null)" != "$want" ]; then
  rm -rf "$payload"
  python3 "$here/make_payload.py" "$payload" --megabytes 200 --files 2000 --seed 1
  echo "$want" >"$out/payload.stamp"
fi

modes=(smallest zlib bzip2)
for mode in "${modes[@]}"; do
  cat >"$out/ferry-$mode.toml" <<TOML
product = "Ferry Bench"
silent = true
compression = "$mode"
default-folder = "C:\\\\Bench\\\\Install"
uninstaller = false

[[files]]
source = "payload"
TOML
done

nsis=()
if command -v makensis >/dev/null; then
  nsis=(zlib bzip2)
  for compressor in "${nsis[@]}"; do
    cat >"$out/nsis-$compressor.nsi" <<NSI
Name "Bench"
OutFile "nsis-$compressor.exe"
SetCompressor /FINAL $compressor
InstallDir "\$PROGRAMFILES\\Bench"
SilentInstall silent
RequestExecutionLevel user
Section
SetOutPath "\$INSTDIR"
File /r "payload\\*.*"
SectionEnd
NSI
  done
else
  echo "(makensis is not installed: no NSIS figures)"
fi

# measure NAME OUTPUT COMMAND...: one line of figures, also kept in $out/figures.
measure() {
  local name=$1 output=$2
  shift 2
  rm -f "$output"
  /usr/bin/time -v "$@" 2>"$out/run.time" >/dev/null || { echo "$name failed:" >&2; tail "$out/run.time" >&2; exit 1; }
  local wall user sys rss
  wall=$(awk -F': ' '/Elapsed/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$out/run.time")
  user=$(awk -F': ' '/User time/ {print $2}' "$out/run.time")
  sys=$(awk -F': ' '/System time/ {print $2}' "$out/run.time")
  rss=$(awk -F': ' '/Maximum resident/ {printf "%.1f", $2 / 1024}' "$out/run.time")
  local line
  line=$(printf '%-16s %8.2f s wall %8.2f s cpu %8s MB peak %12d bytes' "$name" "$wall" "$(echo "$user + $sys" | bc)" "$rss" \
    "$(stat -c %s "$output")")
  echo "$line"
  echo "$line" >>"$out/figures"
}

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores, $runs rounds"
: >"$out/figures"
for round in $(seq "$runs"); do
  echo "round $round"
  for mode in "${modes[@]}"; do
    measure "ferry-$mode" "$out/ferry-$mode.exe" "$ferry" build "$out/ferry-$mode.toml" -o "$out/ferry-$mode.exe" \
      --stub "$stub" --quiet
  done
  measure "ferry-fast" "$out/ferry-fast.exe" "$ferry" build "$out/ferry-smallest.toml" -o "$out/ferry-fast.exe" \
    --stub "$stub" --quiet --fast
  for compressor in ${nsis[@]+"${nsis[@]}"}; do
    (cd "$out" && measure "makensis-$compressor" "$out/nsis-$compressor.exe" makensis -V1 "nsis-$compressor.nsi")
  done
done
# The installer is the same whatever the number of packing threads.
"$ferry" build "$out/ferry-smallest.toml" -o "$out/ferry-1.exe" --stub "$stub" --quiet --jobs 1
cmp "$out/ferry-smallest.exe" "$out/ferry-1.exe" || { echo "bench: the installer differs between job counts" >&2; exit 1; }
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"

# Medians per name, and each ferry mode against its peer.
python3 - "$out/figures" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    f = line.split()
    rows.setdefault(f[0], []).append((float(f[1]), float(f[4]), float(f[7]), int(f[10])))
med = {n: [statistics.median(r[i] for r in v) for i in range(4)] for n, v in rows.items()}
peer = {"ferry-smallest": "makensis-bzip2", "ferry-zlib": "makensis-zlib", "ferry-bzip2": "makensis-bzip2",
        "ferry-fast": "makensis-zlib"}
print(f"\n{'median':<16} {'wall s':>8} {'cpu s':>8} {'peak MB':>8} {'bytes':>12}   against {'wall':>5} {'cpu':>5} {'size':>6}")
for n, (wall, cpu, rss, size) in med.items():
    p = med.get(peer.get(n, ""))
    vs = f"{peer[n]:<15} {wall / p[0]:5.2f} {cpu / p[1]:5.2f} {size / p[3]:6.3f}" if p else ""
    print(f"{n:<16} {wall:8.2f} {cpu:8.2f} {rss:8.1f} {size:12d}   {vs}")
PY
