#!/bin/bash
# Builds the demo installer from examples/demo, shows what is inside it, installs it
# silently under Wine in the private prefix and shows what the installation did.
#   scripts/demo.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
ferry="$build/native/builder/ferry"
stub="$build/cross/engine/ferry-stub.exe"
driver="$build/cross/tests/driver/ferry-driver.exe"
uninstaller="$build/cross/tests/driver/ferry-placeholder-uninstall.exe"
out="$build/demo"
export FERRY_BUILD_DIR="$build"
prefix="$build/wineprefix"

# First a silent installation whose results are listed; the stand-in uninstaller
# receives the install log. Then the wizard of the same project is walked page by page.
rm -rf "$out/project"
mkdir -p "$out"
cp -r "$root/examples/demo" "$out/project"
{
  echo "silent = true"
  echo "uninstaller = \"$uninstaller\""
  cat "$root/examples/demo/ferry.toml"
} >"$out/project/ferry.toml"

echo "== ferry build examples/demo/ferry.toml (silent, with a stand-in uninstaller)"
"$ferry" build "$out/project/ferry.toml" -o "$out/setup.exe" --stub "$stub"
ls -l "$out/setup.exe"

echo
echo "== ferry inspect setup.exe"
"$ferry" inspect "$out/setup.exe"

echo
echo "== installing under Wine (prefix: $prefix)"
winpath="Z:$(echo "$out/setup.exe" | tr / '\\')"
"$root/scripts/wine-run" "$driver" "$winpath" | tr -d '\r'

echo
echo "== what it installed"
found=0
for dir in "$prefix/drive_c/Program Files (x86)/Ferry Demo" "$prefix/drive_c/Program Files/Ferry Demo"; do
  if [ -d "$dir" ]; then
    found=1
    echo "C:${dir#"$prefix/drive_c"}" | tr / '\\'
    (cd "$dir" && find . -type f -printf '  %-28P %8s bytes\n' | sort)
  fi
done
[ "$found" = 1 ] || echo "  (nothing found under Program Files)"
echo
echo "== shortcuts"
profile=$(find "$prefix/drive_c/users" -maxdepth 1 -mindepth 1 -type d ! -name Public | head -1)
find "$profile" "$prefix/drive_c/ProgramData" -iname '*Ferry Demo*.lnk' -o -iname 'Read me.lnk' 2>/dev/null \
  | sed "s|^$prefix/drive_c|  C:|" | tr / '\\' | sort
echo
echo "== registry and INI entries"
"$root/scripts/wine-run" reg query 'HKCU\Software\Ferry Demo' 2>/dev/null | tr -d '\r' | sed '/^$/d' || echo "  (none)"
ini=$(find "$prefix/drive_c/windows" -maxdepth 1 -iname 'ferry-demo.ini' | head -1)
[ -n "$ini" ] && { echo "C:\\windows\\$(basename "$ini"):"; tr -d '\r' <"$ini" | sed 's/^/  /'; }
echo
echo "== the edited settings.cfg"
for dir in "$prefix/drive_c/Program Files (x86)/Ferry Demo" "$prefix/drive_c/Program Files/Ferry Demo"; do
  [ -f "$dir/settings.cfg" ] && tr -d '\r' <"$dir/settings.cfg" | sed 's/^/  /'
done
echo
echo "== uninstall registration"
"$root/scripts/wine-run" reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Ferry Demo' 2>/dev/null \
  | tr -d '\r' | sed '/^$/d' || echo "  (none)"

echo
echo "== the wizard of the same project, page by page, compact and framed"
for mode in compact framed; do
  project="$out/project-$mode"
  rm -rf "$project"
  cp -r "$root/examples/demo" "$project"
  {
    if [ "$mode" = framed ]; then
      echo "framed = true"
      echo "gradient = true"
      echo "caption = \"Ferry Demo 1.0\""
    fi
    echo "uninstaller = \"$uninstaller\""
    cat "$root/examples/demo/ferry.toml"
  } >"$project/ferry.toml"
  # A larger file keeps the installation page up long enough for its picture.
  mkdir -p "$project/payload/media"
  head -c 40000000 /dev/urandom >"$project/payload/media/sample.bin"
  printf '\n[[files]]\nsource = "payload/media"\ninto = "media"\n' >>"$project/ferry.toml"
  "$ferry" build "$project/ferry.toml" -o "$out/setup-$mode.exe" --stub "$stub" >/dev/null
  rm -f "$out/wizard-$mode-"*
  prefixpath="Z:$(echo "$out/wizard-$mode-" | tr / '\\')"
  result=$("$root/scripts/wine-run" "$driver" --walk "$prefixpath" "Z:$(echo "$out/setup-$mode.exe" | tr / '\\')" \
    | tr -d '\r' | grep '^exit:' || true)
  for bmp in "$out/wizard-$mode-"*.bmp; do
    [ -f "$bmp" ] || continue
    if command -v convert >/dev/null; then convert "$bmp" "${bmp%.bmp}.png" && rm -f "$bmp"; fi
  done
  echo "  $mode: ${result:-no exit code} — pages saved as $(ls "$out/wizard-$mode-"* 2>/dev/null | wc -l) pictures: $out/wizard-$mode-NN.png"
done
