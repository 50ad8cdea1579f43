#!/bin/bash
# Build-side benchmark: how long `ferry build` takes, how much memory it holds and how
# large the installer comes out, beside makensis (Debian's nsis package) on the same
# payload. The install side is measured by run.sh.
#
#   bench/build.sh [BUILD_DIR]     (default: build; needs build/native/builder/ferry)
#
# makensis is used only when it is installed; this script never installs it. Figures
# are wall and CPU time and peak memory from /usr/bin/time -v, with the load average
# at the start, since the machine may be shared.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
ferry=$build/native/builder/ferry
stub=$build/native/share/ferry/ferry-stub.exe
out=$build/bench-build
payload=$out/payload
mkdir -p "$out"

want="$(sha256sum "$here/make_payload.py" | cut -c1-16) 200 MB 2000 files seed 1"
if [ "$(cat "$out/payload.stamp" 2>/dev/null)" != "$want" ]; then
  rm -rf "$payload"
  python3 "$here/make_payload.py" "$payload" --megabytes 200 --files 2000 --seed 1
  echo "$want" >"$out/payload.stamp"
fi

cat >"$out/ferry.toml" <<TOML
product = "Ferry Bench"
silent = true
default-folder = "C:\\\\Bench\\\\Install"
uninstaller = false

[[files]]
source = "payload"
TOML

# measure NAME OUTPUT COMMAND...: one line of figures.
measure() {
  local name=$1 output=$2
  shift 2
  rm -f "$output"
  /usr/bin/time -v "$@" 2>"$out/$name.time" >/dev/null || { echo "$name failed:" >&2; tail "$out/$name.time" >&2; exit 1; }
  local wall user sys rss
  wall=$(awk -F': ' '/Elapsed/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$out/$name.time")
  user=$(awk -F': ' '/User time/ {print $2}' "$out/$name.time")
  sys=$(awk -F': ' '/System time/ {print $2}' "$out/$name.time")
  rss=$(awk -F': ' '/Maximum resident/ {printf "%.1f", $2 / 1024}' "$out/$name.time")
  printf '%-22s %8.2f s wall %8.2f s cpu %8s MB peak %12d bytes\n' "$name" "$wall" "$(echo "$user + $sys" | bc)" "$rss" \
    "$(stat -c %s "$output")"
}

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
measure "ferry" "$out/ferry.exe" "$ferry" build "$out/ferry.toml" -o "$out/ferry.exe" --stub "$stub" --quiet
measure "ferry --jobs 1" "$out/ferry-1.exe" "$ferry" build "$out/ferry.toml" -o "$out/ferry-1.exe" --stub "$stub" --quiet --jobs 1
cmp "$out/ferry.exe" "$out/ferry-1.exe" || { echo "bench: the installer differs between job counts" >&2; exit 1; }
measure "ferry --fast" "$out/ferry-fast.exe" "$ferry" build "$out/ferry.toml" -o "$out/ferry-fast.exe" --stub "$stub" --quiet --fast

if command -v makensis >/dev/null; then
  for compressor in zlib bzip2; do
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
    (cd "$out" && measure "makensis $compressor" "$out/nsis-$compressor.exe" makensis -V1 "nsis-$compressor.nsi")
  done
else
  echo "(makensis is not installed: no NSIS figures)"
fi
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
