#!/bin/bash
# Silent-install benchmark: builds an installer of a 200 MB payload and of a 20 MB one,
# installs each under Wine several times, and compares with Wine copying the same files.
#   bench/run.sh [BUILD_DIR]            (make bench)
# Environment: FERRY_BENCH_RUNS (default 3) repetitions of each timed step;
# FERRY_BENCH_WINEPREFIX (default BUILD_DIR/bench/wineprefix) the Wine prefix used.
# Writes the table to BUILD_DIR/bench/results.txt. Read bench/README.md for what each
# figure means.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-$root/build}
mkdir -p "$build/bench"
build=$(cd "$build" && pwd)
out=$build/bench
runs=${FERRY_BENCH_RUNS:-3}

ferry=$build/native/builder/ferry
stub=$build/cross/engine/ferry-stub.exe
placeholder=$build/cross/tests/driver/ferry-placeholder-uninstall.exe
for f in "$ferry" "$stub" "$placeholder"; do
  [ -f "$f" ] || { echo "bench: $f is missing; run 'make build' first" >&2; exit 1; }
done

export FERRY_BUILD_DIR=$build
# A prefix of its own, so the benchmark's installations and registrations never meet
# the tests' prefix, and a test run never shares the benchmark's wineserver.
export FERRY_WINEPREFIX=${FERRY_BENCH_WINEPREFIX:-$out/wineprefix}
wine_run=$root/scripts/wine-run
drive_c=$FERRY_WINEPREFIX/drive_c
# measured [--watch NAME] -- COMMAND...: runs it through measure.py and sets status,
# wall, user, sys, maxrss, hwm, anon, file, samples and server_cpu.
measured() {
  local report
  status=124 wall=0 user=0 sys=0 maxrss=0 hwm=0 anon=0 file=0 samples=0 server_cpu=0
  report=$(python3 "$here/measure.py" --wineprefix "$FERRY_WINEPREFIX" --timeout 900 "$@") \
    || { echo "bench: measuring failed: $*" >&2; exit 1; }
  eval "$report"
}

say() { echo "bench: $*" >&2; }
winpath() { local p=${1//\//\\}; echo "Z:$p"; }
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
maximum() { printf '%s\n' "$@" | sort -g | tail -1; }
mb() { awk -v b="$1" 'BEGIN {printf "%.1f", b / 1e6}'; }
payload_bytes() { find "$1" -type f -printf '%s\n' | awk '{s+=$1} END {print s+0}'; }
# Clears a folder made by a run; read-only files need their write bit back first.
clear_folder() { [ -e "$1" ] && chmod -R u+w "$1" && rm -rf "$1"; true; }

# --- payloads: made once, kept while the generator and its arguments are unchanged ---
make_payload() {  # NAME MEGABYTES FILES
  local dir=$out/$1 stamp="$out/$1.stamp" want
  want="$(sha256sum "$here/make_payload.py" | cut -c1-16) $2 MB $3 files seed 1"
  if [ -d "$dir" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$want" ]; then
    say "reusing $dir"
  else
    say "making $dir ($2 MB, $3 files)"
    rm -f "$stamp"
    python3 "$here/make_payload.py" "$dir" --megabytes "$2" --files "$3" --seed 1
    echo "$want" >"$stamp"
  fi
}
make_payload payload 200 2000
make_payload payload-small 20 200
mkdir -p "$out/payload-empty"
printf 'x' >"$out/payload-empty/one.txt"

# --- Wine: make the prefix and warm the wineserver before anything is timed ---
say "warming Wine in $FERRY_WINEPREFIX"
"$wine_run" cmd /c exit 0 >/dev/null 2>&1 || { echo "bench: Wine does not start" >&2; exit 1; }

declare -A R
sizes=(big small empty)
declare -A PAYLOAD=([big]=payload [small]=payload-small [empty]=payload-empty)

for size in "${sizes[@]}"; do
  payload=$out/${PAYLOAD[$size]}
  exe=setup-$size.exe           # a name of its own: the process is found by it
  folder=Bench\\Install-$size
  target=$drive_c/Bench/Install-$size
  R[$size.bytes]=$(payload_bytes "$payload")
  R[$size.files]=$(find "$payload" -type f | wc -l)

  # --- build the installer once ---
  cat >"$out/$size.toml" <<EOF
product = "Ferry Bench $size"
silent = true
default-folder = "C:\\\\${folder//\\/\\\\}"
uninstaller = "$placeholder"

[[files]]
source = "${PAYLOAD[$size]}"
EOF
  say "building $exe"
  rm -f "$out/$exe"
  measured -- "$ferry" build "$out/$size.toml" -o "$out/$exe" --stub "$stub"
  [ "$status" = 0 ] || { echo "bench: ferry build failed ($status)" >&2; exit 1; }
  R[$size.build]=$wall
  R[$size.build_rss]=$maxrss
  R[$size.setup_bytes]=$(stat -c %s "$out/$exe")

  # --- install it, each time into a fresh folder ---
  walls=() cpus=() servers=() hwms=() anons=() files=() maxrsss=()
  for i in $(seq 1 "$runs"); do
    clear_folder "$target"
    sync
    say "installing $exe, run $i of $runs"
    measured --watch "$exe" -- "$wine_run" "$(winpath "$out/$exe")"
    if [ "$status" != 0 ]; then
      echo "bench: $exe ended with $status" >&2
      exit 1
    fi
    [ "$samples" -gt 0 ] || say "warning: $exe was never sampled (ended within the first poll)"
    # The benchmark counts only a correct installation: the tree equals the payload,
    # plus the uninstaller.
    if ! diff -r -x uninstall.exe "$payload" "$target" >"$out/diff.txt"; then
      echo "bench: the installed tree differs from the payload (see $out/diff.txt)" >&2
      exit 1
    fi
    [ -f "$target/uninstall.exe" ] || { echo "bench: no uninstaller in $target" >&2; exit 1; }
    walls+=("$wall") servers+=("$server_cpu") hwms+=("$hwm") anons+=("$anon") files+=("$file") maxrsss+=("$maxrss")
    cpus+=("$(awk -v u="$user" -v s="$sys" 'BEGIN {print u + s}')")
  done
  R[$size.install]=$(median "${walls[@]}")
  R[$size.install_all]="${walls[*]}"
  R[$size.cpu]=$(median "${cpus[@]}")
  R[$size.server]=$(median "${servers[@]}")
  R[$size.hwm]=$(maximum "${hwms[@]}")
  R[$size.anon]=$(maximum "${anons[@]}")
  R[$size.file]=$(maximum "${files[@]}")
  R[$size.maxrss]=$(maximum "${maxrsss[@]}")
  clear_folder "$target"

  # --- the floor: Wine's own xcopy, and Linux cp, copying the plain files ---
  [ "$size" = empty ] && continue
  copy=$drive_c/Bench/Copy-$size
  walls=() cps=()
  for i in $(seq 1 "$runs"); do
    clear_folder "$copy"
    sync
    say "xcopy of ${PAYLOAD[$size]} under Wine, run $i of $runs"
    measured --watch xcopy.exe -- "$wine_run" xcopy /E /I /Q /Y "$(winpath "$payload")" "C:\\Bench\\Copy-$size"
    [ "$status" = 0 ] || { echo "bench: xcopy ended with $status" >&2; exit 1; }
    diff -r "$payload" "$copy" >"$out/diff.txt" || { echo "bench: xcopy's copy differs (see $out/diff.txt)" >&2; exit 1; }
    walls+=("$wall")
    clear_folder "$copy"
    sync
    measured -- cp -r "$payload" "$copy"
    cps+=("$wall")
  done
  clear_folder "$copy"
  R[$size.xcopy]=$(median "${walls[@]}")
  R[$size.xcopy_all]="${walls[*]}"
  R[$size.cp]=$(median "${cps[@]}")
done

# --- the table ---
rate() { awk -v b="$1" -v s="$2" 'BEGIN {if (s > 0) printf "%.0f", b / 1e6 / s; else print "-"}'; }
net() { awk -v b="$1" -v s="$2" -v e="$3" 'BEGIN {if (s - e > 0) printf "%.0f", b / 1e6 / (s - e); else print "-"}'; }
kb2mb() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }
row() { printf '%-34s %18s %18s\n' "$@"; }
{
  echo "Ferry silent-install benchmark, $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "commit $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?')$(git -C "$root" diff --quiet HEAD -- engine builder format 2>/dev/null || echo ' (engine, builder or format changed since)'), $(wine --version), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "stub $(stat -c %s "$stub") bytes; times are medians of $runs runs; memory is the highest of the runs"
  echo
  row "" "big" "small"
  row "payload" "$(mb "${R[big.bytes]}") MB, ${R[big.files]} files" "$(mb "${R[small.bytes]}") MB, ${R[small.files]} files"
  row "installer size (MB)" "$(mb "${R[big.setup_bytes]}")" "$(mb "${R[small.setup_bytes]}")"
  row "installer / payload" "$(awk -v a="${R[big.setup_bytes]}" -v b="${R[big.bytes]}" 'BEGIN {printf "%.1f %%", 100*a/b}')" \
      "$(awk -v a="${R[small.setup_bytes]}" -v b="${R[small.bytes]}" 'BEGIN {printf "%.1f %%", 100*a/b}')"
  row "ferry build (s)" "${R[big.build]}" "${R[small.build]}"
  row "ferry build peak memory (MB)" "$(kb2mb "${R[big.build_rss]}")" "$(kb2mb "${R[small.build_rss]}")"
  row "install wall time (s)" "${R[big.install]}" "${R[small.install]}"
  row "  each run (s)" "${R[big.install_all]// /, }" "${R[small.install_all]// /, }"
  row "install speed (MB/s)" "$(rate "${R[big.bytes]}" "${R[big.install]}")" "$(rate "${R[small.bytes]}" "${R[small.install]}")"
  row "  less start-up (MB/s)" "$(net "${R[big.bytes]}" "${R[big.install]}" "${R[empty.install]}")" \
      "$(net "${R[small.bytes]}" "${R[small.install]}" "${R[empty.install]}")"
  row "setup.exe CPU, user+sys (s)" "${R[big.cpu]}" "${R[small.cpu]}"
  row "wineserver CPU during install (s)" "${R[big.server]}" "${R[small.server]}"
  row "  wall less both CPUs (s)" "$(awk -v w="${R[big.install]}" -v c="${R[big.cpu]}" -v s="${R[big.server]}" 'BEGIN {printf "%.2f", w - c - s}')" \
      "$(awk -v w="${R[small.install]}" -v c="${R[small.cpu]}" -v s="${R[small.server]}" 'BEGIN {printf "%.2f", w - c - s}')"
  row "floor: Wine xcopy (s)" "${R[big.xcopy]}" "${R[small.xcopy]}"
  row "  each run (s)" "${R[big.xcopy_all]// /, }" "${R[small.xcopy_all]// /, }"
  row "  xcopy speed (MB/s)" "$(rate "${R[big.bytes]}" "${R[big.xcopy]}")" "$(rate "${R[small.bytes]}" "${R[small.xcopy]}")"
  row "  install / xcopy" "$(awk -v a="${R[big.install]}" -v b="${R[big.xcopy]}" 'BEGIN {printf "%.2f x", a/b}')" \
      "$(awk -v a="${R[small.install]}" -v b="${R[small.xcopy]}" 'BEGIN {printf "%.2f x", a/b}')"
  row "Linux cp -r, for scale (s)" "${R[big.cp]}" "${R[small.cp]}"
  row "setup.exe peak RSS, VmHWM (MB)" "$(kb2mb "${R[big.hwm]}")" "$(kb2mb "${R[small.hwm]}")"
  row "setup.exe peak private, RssAnon (MB)" "$(kb2mb "${R[big.anon]}")" "$(kb2mb "${R[small.anon]}")"
  row "  mapped files then, RssFile (MB)" "$(kb2mb "${R[big.file]}")" "$(kb2mb "${R[small.file]}")"
  row "getrusage maxrss, as time -v (MB)" "$(kb2mb "${R[big.maxrss]}")" "$(kb2mb "${R[small.maxrss]}")"
  echo
  echo "start-up floor: a one-file installer installs in ${R[empty.install]} s (peak RSS $(kb2mb "${R[empty.hwm]}") MB, private $(kb2mb "${R[empty.anon]}") MB)"
} | tee "$out/results.txt"
