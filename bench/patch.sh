#!/bin/bash
# Patch benchmark: the size of ferry's patches against xdelta3 and bsdiff on real
# pairs of versions, and the time an installer takes under Wine to install a file
# stored as a patch against the same file stored whole.
#   bench/patch.sh [BUILD_DIR]          (part of make bench)
# Pairs: ferry-stub.exe and ferry built at an older commit (FERRY_BENCH_OLD, default
# a67ef0b, the end-to-end work before patches; in a temporary git worktree; the builds are kept in BUILD_DIR/bench/old-SHA)
# and at this build; libcrypto and libssl of two versions of Debian's libssl3 (fetched
# with apt-get download when Debian's archive is reachable, else left out).
# xdelta3 and bsdiff are installed from Debian when missing (as root), never by make test.
# Environment: FERRY_BENCH_RUNS (default 3) installs of each installer.
# Writes the table to BUILD_DIR/bench/patch-results.txt; bench/README.md explains it.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-$root/build}
mkdir -p "$build/bench/patch"
build=$(cd "$build" && pwd)
out=$build/bench/patch
runs=${FERRY_BENCH_RUNS:-3}
say() { echo "bench: $*" >&2; }

ferry=$build/native/builder/ferry
stub=$build/cross/engine/ferry-stub.exe
for f in "$ferry" "$stub"; do
  [ -f "$f" ] || { echo "bench: $f is missing; run 'make build' first" >&2; exit 1; }
done

# --- the peers, from Debian, only when missing ---
missing=()
command -v xdelta3 >/dev/null || missing+=(xdelta3)
command -v bsdiff >/dev/null || missing+=(bsdiff)
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    say "installing ${missing[*]} from Debian"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}" >/dev/null
  else
    echo "bench: ${missing[*]} missing; install them (apt-get install xdelta3 bsdiff) and run again" >&2
    exit 1
  fi
fi

# --- pairs: OLD NEW NAME per line of $out/pairs ---
: >"$out/pairs"
# A fixed older commit keeps the pairs comparable from run to run (HEAD~40 when the
# history no longer holds it).
old=$(git -C "$root" rev-parse --short "${FERRY_BENCH_OLD:-a67ef0b}^{commit}" 2>/dev/null ||
  git -C "$root" rev-parse --short HEAD~40)
new=$(git -C "$root" rev-parse --short HEAD)
olddir=$build/bench/old-$old
if [ ! -f "$olddir/ferry-stub.exe" ] || [ ! -f "$olddir/ferry" ]; then
  say "building ferry-stub.exe and ferry at $old in a temporary worktree"
  tree=$(mktemp -d)
  git -C "$root" worktree add --detach "$tree/src" "$old" >/dev/null 2>&1
  (
    cd "$tree/src"
    cmake -S . -B build/cross -G Ninja -DCMAKE_TOOLCHAIN_FILE="$tree/src/cmake/mingw-i686.cmake" \
      -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
    cmake --build build/cross --target ferry-stub >/dev/null
    cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DFERRY_STUB="$tree/src/build/cross/engine/ferry-stub.exe" >/dev/null
    cmake --build build/native --target ferry >/dev/null
  ) || { git -C "$root" worktree remove --force "$tree/src"; rm -rf "$tree"; echo "bench: the build at $old failed" >&2; exit 1; }
  mkdir -p "$olddir"
  cp "$tree/src/build/cross/engine/ferry-stub.exe" "$tree/src/build/native/builder/ferry" "$olddir/"
  git -C "$root" worktree remove --force "$tree/src"
  rm -rf "$tree"
fi
echo "$olddir/ferry-stub.exe $stub ferry-stub.exe($old..$new)" >>"$out/pairs"
echo "$olddir/ferry $ferry ferry($old..$new)" >>"$out/pairs"

debs=$out/debian
first=3.0.17-1~deb12u2 second=3.0.22-1~deb12u2
if [ ! -f "$debs/$second/usr/lib/x86_64-linux-gnu/libcrypto.so.3" ]; then
  mkdir -p "$debs"
  if (cd "$debs" && apt-get download -q "libssl3=$first" "libssl3=$second" >/dev/null 2>&1); then
    for v in "$first" "$second"; do dpkg-deb -x "$debs"/libssl3_"${v//:/%3a}"_*.deb "$debs/$v"; done
  else
    say "Debian's archive is not reachable (or no longer has libssl3 $first and $second): Debian pairs left out"
  fi
fi
for lib in libcrypto.so.3 libssl.so.3; do
  a=$debs/$first/usr/lib/x86_64-linux-gnu/$lib b=$debs/$second/usr/lib/x86_64-linux-gnu/$lib
  [ -f "$a" ] && [ -f "$b" ] && echo "$a $b $lib(${first%%-*}..${second%%-*})" >>"$out/pairs"
done

# --- sizes and times of the three writers; every patch is applied and checked ---
export FERRY_BUILD_DIR=$build
export FERRY_WINEPREFIX=${FERRY_BENCH_WINEPREFIX:-$build/bench/wineprefix}
wine_run=$root/scripts/wine-run
drive_c=$FERRY_WINEPREFIX/drive_c
say "warming Wine in $FERRY_WINEPREFIX"
"$wine_run" cmd /c exit 0 >/dev/null 2>&1 || { echo "bench: Wine does not start" >&2; exit 1; }
seconds() { /usr/bin/time -f %e -o "$out/time" "$@" >/dev/null 2>&1 || return 1; cat "$out/time"; }
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
pct() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%+.0f %%", 100 * (a - b) / b}'; }

rows=()
n=0
while read -r a b name; do
  n=$((n + 1))
  say "pair $name"
  t_ferry=$(seconds "$ferry" diff "$a" "$b" -o "$out/p.ferry")
  "$ferry" diff --apply "$a" "$out/p.ferry" -o "$out/r" >/dev/null && cmp -s "$out/r" "$b" ||
    { echo "bench: ferry's patch for $name does not rebuild it" >&2; exit 1; }
  t_xdelta=$(seconds xdelta3 -9 -S djw -f -e -s "$a" "$b" "$out/p.xdelta")
  xdelta3 -f -d -s "$a" "$out/p.xdelta" "$out/r" && cmp -s "$out/r" "$b" ||
    { echo "bench: xdelta3's patch for $name does not rebuild it" >&2; exit 1; }
  t_bsdiff=$(seconds bsdiff "$a" "$b" "$out/p.bsdiff")
  bspatch "$a" "$out/r" "$out/p.bsdiff" && cmp -s "$out/r" "$b" ||
    { echo "bench: bsdiff's patch for $name does not rebuild it" >&2; exit 1; }
  s_ferry=$(stat -c %s "$out/p.ferry") s_xdelta=$(stat -c %s "$out/p.xdelta") s_bsdiff=$(stat -c %s "$out/p.bsdiff")

  # Under Wine: the new file installed as a patch of the old one (a second group
  # selected first), and the new file installed whole.
  file=$(basename "$b")
  mkdir -p "$out/src$n/old" "$out/src$n/new"
  cp "$a" "$out/src$n/old/$file"
  cp "$b" "$out/src$n/new/$file"
  for kind in patch whole; do
    if [ $kind = patch ]; then
      body="[fixed-page]
page = \"install\"
group = 1

[[group]]
[[group.files]]
source = \"old/$file\"
[[group]]
[[group.files]]
source = \"new/$file\"
patch = \"always\""
    else
      body="[[files]]
source = \"new/$file\""
    fi
    cat >"$out/src$n/$kind.toml" <<EOF
product = "Ferry Patch Bench"
silent = true
uninstaller = false
default-folder = "C:\\\\Bench\\\\Patch"
$body
EOF
    "$ferry" build "$out/src$n/$kind.toml" -o "$out/setup-$kind.exe" --stub "$stub" >/dev/null
    walls=()
    for i in $(seq 1 "$runs"); do
      rm -rf "$drive_c/Bench/Patch"
      sync
      walls+=("$(seconds "$wine_run" "Z:${out//\//\\}\\setup-$kind.exe")") ||
        { echo "bench: setup-$kind.exe for $name failed" >&2; exit 1; }
      cmp -s "$drive_c/Bench/Patch/$file" "$b" || { echo "bench: setup-$kind.exe installed other bytes for $name" >&2; exit 1; }
    done
    eval "w_$kind=$(median "${walls[@]}")"
  done
  rm -rf "$drive_c/Bench/Patch" "$out/src$n"
  rows+=("$(printf '%-30s %10s %10s %10s %10s %9s %9s %7s %7s %7s %8s %8s' "$name" "$(stat -c %s "$b")" \
    "$s_ferry" "$s_xdelta" "$s_bsdiff" "$(pct "$s_ferry" "$s_xdelta")" "$(pct "$s_ferry" "$s_bsdiff")" \
    "$t_ferry" "$t_xdelta" "$t_bsdiff" "$w_patch" "$w_whole")")
done <"$out/pairs"

{
  echo "Ferry patch benchmark, $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "commit $new, older build $old; $(xdelta3 -V 2>&1 | head -1 | cut -d, -f1); bsdiff $(dpkg-query -W -f '${Version}' bsdiff 2>/dev/null); $(wine --version); $(nproc) cores"
  echo "sizes in bytes; writer times in s; installs are medians of $runs runs under Wine (start-up included)"
  echo
  printf '%-30s %10s %10s %10s %10s %9s %9s %7s %7s %7s %8s %8s\n' "pair" "new size" "ferry" "xdelta3-9" "bsdiff" \
    "vs xdelta" "vs bsdiff" "t ferry" "t xdelta" "t bsdiff" "install" "whole"
  printf '%s\n' "${rows[@]}"
} | tee "$build/bench/patch-results.txt"
