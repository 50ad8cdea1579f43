#!/bin/bash
# Installs everything Ferry needs to build and test on a Debian machine.
# Runs as root, asks no questions, and does nothing when all is in place.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config dpkg-dev
  g++-mingw-w64-i686-posix libz-mingw-w64-dev
  zlib1g-dev libbz2-dev libdeflate-dev libtomlplusplus-dev libcli11-dev libpng-dev nlohmann-json3-dev libdivsufsort-dev
  libssl-dev liblnk-dev libbfio-dev
  googletest libgtest-dev
  clang libclang-rt-14-dev
  wine wine32:i386 wine64 wine64-tools
  xvfb xauth x11-utils imagemagick python3 chromium
  osslsigncode openssl
  fonts-dejavu-core fonts-wine fonts-wqy-microhei
)

# Where the MinGW build of libbzip2 goes: the cross compiler's own sysroot,
# so the cross tree finds it like any other library.
MINGW_SYSROOT=/usr/i686-w64-mingw32
BZ2_LIB="$MINGW_SYSROOT/lib/libbz2.a"
BZ2_HEADER="$MINGW_SYSROOT/include/bzlib.h"
# Names the way the library was built; a change of options builds it again.
BZ2_STAMP="$MINGW_SYSROOT/lib/libbz2.ferry-sections-1"

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

missing_packages() {
  local p
  for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
      echo "$p"
    fi
  done
}

need_i386=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then need_i386=1; fi
missing=$( [ $need_i386 = 1 ] && echo all || missing_packages )

if [ -z "$missing" ] && [ -f "$BZ2_LIB" ] && [ -f "$BZ2_HEADER" ] && [ -f "$BZ2_STAMP" ]; then
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive

# A deb-src entry made from the machine's own deb entries, so apt-get source works
# wherever this runs without naming any mirror here.
add_source_entries() {
  local out=/etc/apt/sources.list.d/ferry-deb-src.sources
  [ -f "$out" ] && return 0
  local tmp
  tmp=$(mktemp)
  if ls /etc/apt/sources.list.d/*.sources >/dev/null 2>&1; then
    for f in /etc/apt/sources.list.d/*.sources; do
      [ "$f" = "$out" ] && continue
      # Keep each deb822 stanza that offers binary packages, with deb-src as its type.
      awk 'BEGIN{RS=""; ORS="\n\n"} /(^|\n)Types:[^\n]*deb([ \t\n]|$)/ && !/(^|\n)Types:[^\n]*deb-src/ {
             gsub(/(^|\n)#[^\n]*/, ""); sub(/^\n/, "");
             sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" >>"$tmp"
    done
  fi
  if [ -f /etc/apt/sources.list ]; then
    grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' >"$tmp.list" || true
    if [ -s "$tmp.list" ]; then
      as_root cp "$tmp.list" /etc/apt/sources.list.d/ferry-deb-src.list
    fi
    rm -f "$tmp.list"
  fi
  if [ -s "$tmp" ]; then as_root cp "$tmp" "$out"; fi
  rm -f "$tmp"
}

if [ -n "$missing" ]; then
  echo "bootstrap: installing packages"
  [ $need_i386 = 1 ] && as_root dpkg --add-architecture i386
  as_root apt-get update -qq
  as_root apt-get install -y -qq --no-install-recommends "${PACKAGES[@]}" >/dev/null
fi

if [ ! -f "$BZ2_LIB" ] || [ ! -f "$BZ2_HEADER" ] || [ ! -f "$BZ2_STAMP" ]; then
  echo "bootstrap: building libbzip2 for MinGW from Debian's source package"
  add_source_entries
  as_root apt-get update -qq
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && apt-get source -qq --download-only bzip2 >/dev/null 2>&1 && dpkg-source -x ./bzip2_*.dsc src >/dev/null 2>&1)
  cc=i686-w64-mingw32-gcc-posix
  command -v "$cc" >/dev/null || cc=i686-w64-mingw32-gcc
  objs=()
  for s in blocksort huffman crctable randtable compress decompress bzlib; do
    # One section per function, so the engine keeps only the decompressor.
    "$cc" -Os -ffunction-sections -fdata-sections -DBZ_NO_STDIO -D_FILE_OFFSET_BITS=64 \
      -c "$work/src/$s.c" -o "$work/$s.o"
    objs+=("$work/$s.o")
  done
  i686-w64-mingw32-ar rcs "$work/libbz2.a" "${objs[@]}"
  as_root install -m 644 "$work/libbz2.a" "$BZ2_LIB"
  as_root install -m 644 "$work/src/bzlib.h" "$BZ2_HEADER"
  as_root touch "$BZ2_STAMP"
fi
echo "bootstrap: done"
