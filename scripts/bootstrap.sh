#!/bin/bash
# Installs everything Ferry needs to build and test on a Debian machine.
# Runs as root, asks no questions, and does nothing when all is in place.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config dpkg-dev
  g++-mingw-w64-i686-posix libz-mingw-w64-dev
  g++-mingw-w64-x86-64-posix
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
BZ2_STAMP="$MINGW_SYSROOT/lib/libbz2.ferry-sections-5"
# zlib for the engine, built from Debian's source package like libbzip2, beside
# Debian's own MinGW build (which the linker cannot trim: see the build step).
ZLIB_LIB="$MINGW_SYSROOT/lib/libz-sections.a"
ZLIB_STAMP="$MINGW_SYSROOT/lib/libz-sections.ferry-6"

# ferry.exe, the Windows build of the build tool, is made by the 64-bit MinGW compiler;
# the libraries it needs beyond Debian's MinGW zlib (libbzip2, libpng, libdivsufsort,
# libdeflate) are built from Debian's source packages into that compiler's sysroot,
# statically. One stamp names the way all of them were built.
MINGW64_SYSROOT=/usr/x86_64-w64-mingw32
MINGW64_STAMP="$MINGW64_SYSROOT/lib/ferry-libraries-2"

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

if [ -z "$missing" ] && [ -f "$BZ2_LIB" ] && [ -f "$BZ2_HEADER" ] && [ -f "$BZ2_STAMP" ] \
   && [ -f "$ZLIB_LIB" ] && [ -f "$ZLIB_STAMP" ] && [ -f "$MINGW64_STAMP" ]; then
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

# The decompressors are built one section per function and without unwind tables:
# the engine is built without exceptions, and a library's unwind table refers to
# every function of its object file, which would keep them all in the stub however
# few it calls (the compressors, zlib's gzip and CRC code).
# For size (-Os), but for the two loops where an install spends its processor time,
# built for speed (-O2) without code alignment (no measurable cost, 0.7 kB less):
# bzip2's block decoder (decompress.c; at -Os a bzip2 install takes 15 % longer) and
# inflate's inner loop (inffast.c; at -Os inflate takes 20-25 % longer). The rest of
# both libraries at -Os decodes as fast under Wine and saves 4.5 kB of the stub
# (bench/README.md).
# Calls push their arguments, as in the engine (engine/CMakeLists.txt says why).
# zlib's inflate.c with BUILDFIXED: the fixed Huffman tables are built in zero-filled
# memory on first use instead of being stored in the stub (1.5 kB; zlib's own option,
# not safe with two threads inflating at once: the engine has one thread). Its
# zero-filled tables stay out of the file only without -fdata-sections (see the
# engine's flags).
LIB_FLAGS=(-ffunction-sections -fno-asynchronous-unwind-tables -fno-unwind-tables
  -mno-stack-arg-probe -fstack-clash-protection -mno-accumulate-outgoing-args -mpreferred-stack-boundary=2)
SIZE_FLAGS=(-Os -fdata-sections "${LIB_FLAGS[@]}")
HOT_FLAGS=(-O2 -fdata-sections -fno-align-functions -fno-align-jumps -fno-align-loops -fno-align-labels "${LIB_FLAGS[@]}")
# flags_for SOURCE: sets `flags` to the options of one source file of the decoders.
flags_for() {
  case $1 in
    decompress | inffast) flags=("${HOT_FLAGS[@]}") ;;
    inflate) flags=(-Os -DBUILDFIXED "${LIB_FLAGS[@]}") ;;
    *) flags=("${SIZE_FLAGS[@]}") ;;
  esac
}
mingw_cc() {
  local cc=i686-w64-mingw32-gcc-posix
  command -v "$cc" >/dev/null || cc=i686-w64-mingw32-gcc
  echo "$cc"
}
# fetch_source PACKAGE: unpacks Debian's source package of PACKAGE into $work/PACKAGE.
sources_ready=0
fetch_source() {
  if [ $sources_ready = 0 ]; then
    add_source_entries
    as_root apt-get update -qq
    sources_ready=1
  fi
  # The newest version first; a mirror that lacks it (security updates are sometimes
  # missing from source mirrors) is asked for the versions it lists, newest first.
  local version
  for version in "" $(apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -urV); do
    rm -rf "$work/src-$1" && mkdir -p "$work/src-$1"
    if (cd "$work/src-$1" && apt-get source -qq --download-only "$1${version:+=$version}" >/dev/null 2>&1 \
        && dpkg-source -x ./*.dsc "$work/$1" >/dev/null 2>&1); then
      return 0
    fi
  done
  echo "bootstrap: cannot fetch Debian's source package of $1" >&2
  return 1
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ ! -f "$BZ2_LIB" ] || [ ! -f "$BZ2_HEADER" ] || [ ! -f "$BZ2_STAMP" ]; then
  echo "bootstrap: building libbzip2 for MinGW from Debian's source package"
  fetch_source bzip2
  cc=$(mingw_cc)
  objs=()
  for s in blocksort huffman crctable randtable compress decompress bzlib; do
    flags_for $s
    "$cc" "${flags[@]}" -DBZ_NO_STDIO -D_FILE_OFFSET_BITS=64 -c "$work/bzip2/$s.c" -o "$work/$s.o"
    objs+=("$work/$s.o")
  done
  i686-w64-mingw32-ar rcs "$work/libbz2.a" "${objs[@]}"
  as_root install -m 644 "$work/libbz2.a" "$BZ2_LIB"
  as_root install -m 644 "$work/bzip2/bzlib.h" "$BZ2_HEADER"
  as_root rm -f "$MINGW_SYSROOT"/lib/libbz2.ferry-sections-*
  as_root touch "$BZ2_STAMP"
fi

if [ ! -f "$ZLIB_LIB" ] || [ ! -f "$ZLIB_STAMP" ]; then
  echo "bootstrap: building zlib for MinGW from Debian's source package"
  fetch_source zlib
  cc=$(mingw_cc)
  objs=()
  # Without gzip support: the engine reads zlib streams only, and inflate then needs
  # no CRC-32 tables. The headers stay those of Debian's libz-mingw-w64-dev.
  for s in adler32 compress crc32 deflate infback inffast inflate inftrees trees uncompr zutil; do
    flags_for $s
    "$cc" "${flags[@]}" -DNO_GZIP -c "$work/zlib/$s.c" -o "$work/z-$s.o"
    objs+=("$work/z-$s.o")
  done
  i686-w64-mingw32-ar rcs "$work/libz-sections.a" "${objs[@]}"
  as_root install -m 644 "$work/libz-sections.a" "$ZLIB_LIB"
  as_root rm -f "$MINGW_SYSROOT"/lib/libz-sections.ferry-*
  as_root touch "$ZLIB_STAMP"
fi

if [ ! -f "$MINGW64_STAMP" ]; then
  echo "bootstrap: building libbzip2, libpng, libdivsufsort and libdeflate for 64-bit MinGW from Debian's source packages"
  toolchain=$(cd "$(dirname "$0")/.." && pwd)/cmake/mingw-x86_64.cmake
  fetch_source bzip2
  fetch_source libpng1.6
  fetch_source libdivsufsort
  fetch_source libdeflate
  objs=()
  for s in blocksort huffman crctable randtable compress decompress bzlib; do
    x86_64-w64-mingw32-gcc-posix -O2 -D_FILE_OFFSET_BITS=64 -c "$work/bzip2/$s.c" -o "$work/x64-$s.o"
    objs+=("$work/x64-$s.o")
  done
  x86_64-w64-mingw32-ar rcs "$work/libbz2-x64.a" "${objs[@]}"
  as_root install -m 644 "$work/libbz2-x64.a" "$MINGW64_SYSROOT/lib/libbz2.a"
  as_root install -m 644 "$work/bzip2/bzlib.h" "$MINGW64_SYSROOT/include/bzlib.h"
  # The other three have CMake builds; only their static libraries and headers are kept.
  cmake_static() {  # cmake_static SOURCE_FOLDER OPTIONS...
    local src=$1; shift
    cmake -S "$src" -B "$src-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$MINGW64_SYSROOT" -Wno-dev -Wno-deprecated "$@" >/dev/null
    cmake --build "$src-build" >/dev/null
    as_root cmake --install "$src-build" >/dev/null
  }
  cmake_static "$work/libpng1.6" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_EXECUTABLES=OFF -DPNG_TESTS=OFF
  cmake_static "$work/libdivsufsort" -DBUILD_SHARED_LIBS=OFF -DBUILD_EXAMPLES=OFF
  # libdeflate's own build here is a Makefile for the host: its few sources are compiled directly.
  objs=()
  for src in "$work"/libdeflate/lib/*.c "$work"/libdeflate/lib/x86/*.c; do
    o="$work/deflate-$(basename "$src" .c).o"
    x86_64-w64-mingw32-gcc-posix -O2 -I "$work/libdeflate" -c "$src" -o "$o"
    objs+=("$o")
  done
  x86_64-w64-mingw32-ar rcs "$work/libdeflate.a" "${objs[@]}"
  as_root install -m 644 "$work/libdeflate.a" "$MINGW64_SYSROOT/lib/libdeflate.a"
  as_root install -m 644 "$work/libdeflate/libdeflate.h" "$MINGW64_SYSROOT/include/libdeflate.h"
  as_root rm -f "$MINGW64_SYSROOT"/lib/ferry-libraries-*
  as_root touch "$MINGW64_STAMP"
fi
echo "bootstrap: done"
