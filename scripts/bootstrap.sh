#!/bin/bash
# Installs everything Ferry needs to build and test on a Debian machine.
# Runs as root, asks no questions, and does nothing when all is in place.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config dpkg-dev
  g++-mingw-w64-i686-posix libz-mingw-w64-dev
  g++-mingw-w64-x86-64-posix
  zlib1g-dev libbz2-dev libtomlplusplus-dev libcli11-dev libpng-dev nlohmann-json3-dev libdivsufsort-dev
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

# ferry.exe, the Windows build of the build tool, is made by the 64-bit MinGW compiler;
# the libraries it needs beyond Debian's MinGW zlib (libbzip2, libpng, libdivsufsort)
# are built from Debian's source packages into that compiler's sysroot, statically.
# One stamp names the way all three were built.
MINGW64_SYSROOT=/usr/x86_64-w64-mingw32
MINGW64_STAMP="$MINGW64_SYSROOT/lib/ferry-libraries-1"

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

if [ -z "$missing" ] && [ -f "$BZ2_LIB" ] && [ -f "$BZ2_HEADER" ] && [ -f "$BZ2_STAMP" ] && [ -f "$MINGW64_STAMP" ]; then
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

# Unpacks Debian's source package $1 into folder $2 of the current folder. The newest
# version listed may not be on the mirror yet (a security update announced before its
# files), so each listed version is tried in turn.
fetch_source() {
  local name=$1 into=$2 version
  for version in "" $(apt-cache showsrc "$name" | awk '/^Version:/ {print $2}'); do
    rm -f ./"${name}"_*.dsc  # what a failed try left
    if apt-get source -qq --download-only "$name${version:+=$version}" >/dev/null 2>&1; then
      dpkg-source -x ./"${name}"_*.dsc "$into" >/dev/null 2>&1
      return 0
    fi
  done
  echo "bootstrap: cannot fetch the source package $name" >&2
  return 1
}

sources_ready=0
need_sources() {
  if [ $sources_ready = 0 ]; then
    add_source_entries
    as_root apt-get update -qq
    sources_ready=1
  fi
}

if [ ! -f "$BZ2_LIB" ] || [ ! -f "$BZ2_HEADER" ] || [ ! -f "$BZ2_STAMP" ]; then
  echo "bootstrap: building libbzip2 for MinGW from Debian's source package"
  need_sources
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && fetch_source bzip2 src)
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

if [ ! -f "$MINGW64_STAMP" ]; then
  echo "bootstrap: building libbzip2, libpng and libdivsufsort for 64-bit MinGW from Debian's source packages"
  need_sources
  work64=$(mktemp -d)
  trap 'rm -rf "$work64" ${work:+"$work"}' EXIT
  toolchain=$(cd "$(dirname "$0")/.." && pwd)/cmake/mingw-x86_64.cmake
  (cd "$work64" && fetch_source bzip2 bzip2 && fetch_source libpng1.6 png && fetch_source libdivsufsort divsufsort)
  objs=()
  for s in blocksort huffman crctable randtable compress decompress bzlib; do
    x86_64-w64-mingw32-gcc-posix -O2 -D_FILE_OFFSET_BITS=64 -c "$work64/bzip2/$s.c" -o "$work64/$s.o"
    objs+=("$work64/$s.o")
  done
  x86_64-w64-mingw32-ar rcs "$work64/libbz2.a" "${objs[@]}"
  as_root install -m 644 "$work64/libbz2.a" "$MINGW64_SYSROOT/lib/libbz2.a"
  as_root install -m 644 "$work64/bzip2/bzlib.h" "$MINGW64_SYSROOT/include/bzlib.h"
  # Both libraries have CMake builds; only their static libraries and headers are kept.
  cmake -S "$work64/png" -B "$work64/png-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$MINGW64_SYSROOT" -Wno-dev -Wno-deprecated \
    -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_EXECUTABLES=OFF -DPNG_TESTS=OFF >/dev/null
  cmake --build "$work64/png-build" >/dev/null
  as_root cmake --install "$work64/png-build" >/dev/null
  cmake -S "$work64/divsufsort" -B "$work64/divsufsort-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$MINGW64_SYSROOT" -Wno-dev -Wno-deprecated \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_EXAMPLES=OFF >/dev/null
  cmake --build "$work64/divsufsort-build" >/dev/null
  as_root cmake --install "$work64/divsufsort-build" >/dev/null
  as_root touch "$MINGW64_STAMP"
fi
echo "bootstrap: done"
