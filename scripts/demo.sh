#!/bin/bash
# Builds the demo installer from examples/demo, shows what is inside it, installs it
# silently under Wine in the private prefix, shows what the installation did (with its
# Add/Remove Programs entry), uninstalls it with Ferry's uninstaller as the entry's
# QuietUninstallString says, and shows that the prefix is as it was before.
#   scripts/demo.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
ferry="$build/native/builder/ferry"
stub="$build/cross/engine/ferry-stub.exe"
driver="$build/cross/tests/driver/ferry-driver.exe"
uninstaller="$build/cross/uninstaller/ferry-uninstall.exe"
out="$build/demo"
export FERRY_BUILD_DIR="$build"
prefix="$build/wineprefix"

# First a silent installation whose results are listed, and its removal; the project
# gets Ferry's own uninstaller (the project names none). Then the wizard of the same
# project is walked page by page.
rm -rf "$out/project"
mkdir -p "$out"
cp -r "$root/examples/demo" "$out/project"
{
  echo "silent = true"
  cat "$root/examples/demo/ferry.toml"
} >"$out/project/ferry.toml"

echo "== ferry build examples/demo/ferry.toml (silent, with Ferry's uninstaller)"
"$ferry" build "$out/project/ferry.toml" -o "$out/setup.exe" --stub "$stub" --uninstaller "$uninstaller"
ls -l "$out/setup.exe"

echo
echo "== ferry inspect setup.exe"
"$ferry" inspect "$out/setup.exe"

# What the prefix holds: every file of drive C (less temporary folders and Wine's
# caches) and the registry keys and INI file the demo writes.
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Ferry Demo'
snapshot() {
  (cd "$prefix/drive_c" && find . \( -iname temp -o -iname cache -o -path ./windows/installer \) -prune -o -print | sort)
  for key in 'HKCU\Software\Ferry Demo' "$uninstall_key"; do
    echo "registry $key:"
    "$root/scripts/wine-run" reg query "$key" /s 2>/dev/null | tr -d '\r' | sed '/^$/d' || true
  done
  echo "ini:"
  cat "$prefix/drive_c/windows/ferry-demo.ini" 2>/dev/null | tr -d '\r' || true
}
# An installation left by an earlier run of the demo goes first.
if [ -d "$prefix/drive_c" ]; then
  for dir in "$prefix/drive_c/Program Files (x86)/Ferry Demo" "$prefix/drive_c/Program Files/Ferry Demo"; do
    [ -f "$dir/uninstall.exe" ] && "$root/scripts/wine-run" "$dir/uninstall.exe" /S >/dev/null 2>&1 || true
    rm -rf "$dir"
  done
  "$root/scripts/wine-run" reg delete "$uninstall_key" /f >/dev/null 2>&1 || true
  "$root/scripts/wine-run" reg delete 'HKCU\Software\Ferry Demo' /f >/dev/null 2>&1 || true
  rm -f "$prefix/drive_c/windows/ferry-demo.ini"
  find "$prefix/drive_c" \( -iname 'Ferry Demo readme.lnk' -o -iname 'Read me.lnk' \) -delete 2>/dev/null || true
  find "$prefix/drive_c" -depth -type d -iname 'Ferry Demo' -empty -delete 2>/dev/null || true
fi
"$root/scripts/wine-run" reg query HKCU >/dev/null 2>&1 || true  # the prefix is made on first use
sleep 1
snapshot >"$out/prefix-before.txt"

echo
echo "== installing under Wine (prefix: $prefix)"
winpath="Z:$(echo "$out/setup.exe" | tr / '\\')"
rm -f "$out/install.log"
"$root/scripts/wine-run" "$driver" "$winpath" "/LOG=Z:$(echo "$out/install.log" | tr / '\\')" | tr -d '\r'

echo
echo "== the installation's log (setup.exe /LOG=..., saved as $out/install.log)"
tr -d '\r' <"$out/install.log"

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
echo "== the Add/Remove Programs entry"
"$root/scripts/wine-run" reg query "$uninstall_key" 2>/dev/null | tr -d '\r' | sed '/^$/d' || echo "  (none)"

echo
echo "== uninstalling: the entry's QuietUninstallString, run as written"
quiet=$("$root/scripts/wine-run" reg query "$uninstall_key" /v QuietUninstallString 2>/dev/null | tr -d '\r' \
  | sed -n 's/^ *QuietUninstallString *REG_SZ *//p')
echo "  $quiet"
program=${quiet#\"}
program=${program%%\"*}
switches=${quiet##*\" }
"$root/scripts/wine-run" "$driver" "$program" $switches | tr -d '\r'
# The uninstaller's helper removes the uninstaller and its folder once it has ended.
for _ in $(seq 1 100); do
  left=0
  for dir in "$prefix/drive_c/Program Files (x86)/Ferry Demo" "$prefix/drive_c/Program Files/Ferry Demo"; do
    [ -e "$dir" ] && left=1
  done
  [ "$left" = 0 ] && break
  sleep 0.2
done
snapshot >"$out/prefix-after.txt"
echo
echo "== the prefix after uninstalling, against before installing"
if diff -u "$out/prefix-before.txt" "$out/prefix-after.txt" >"$out/prefix.diff"; then
  echo "  as before: $(grep -c . "$out/prefix-before.txt") files, keys and lines compared, no difference"
else
  echo "  DIFFERENT:"
  sed 's/^/  /' "$out/prefix.diff"
  exit 1
fi

# Builds $project/ferry.toml as setup-NAME.exe and walks its wizard to the end under
# the locale LOCALE (Wine's code page follows it), saving every page as
# wizard-NAME-NN.png.   walk_wizard NAME LOCALE
walk_wizard() {
  local name=$1 locale=$2 result bmp
  "$ferry" build "$project/ferry.toml" -o "$out/setup-$name.exe" --stub "$stub" >/dev/null
  rm -f "$out/wizard-$name-"*
  result=$(LANG="$locale" LC_ALL="$locale" "$root/scripts/wine-run" "$driver" \
    --walk "Z:$(echo "$out/wizard-$name-" | tr / '\\')" "Z:$(echo "$out/setup-$name.exe" | tr / '\\')" 2>/dev/null \
    | tr -d '\r' | grep '^exit:' || true)
  rm -f "$out/wizard-$name-"*.txt  # the places of the controls, which the tests read
  for bmp in "$out/wizard-$name-"*.bmp; do
    [ -f "$bmp" ] || continue
    if command -v convert >/dev/null; then convert "$bmp" "${bmp%.bmp}.png" && rm -f "$bmp"; fi
  done
  echo "  $name: ${result:-no exit code} — pages saved as $(ls "$out/wizard-$name-"* 2>/dev/null | wc -l) pictures: $out/wizard-$name-NN.png"
}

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
  walk_wizard "$mode" C.UTF-8
done

echo
echo "== the wizard in each language of its default texts"
# Each run takes the locale of its language, so that Wine's ANSI code page is the
# one the texts are written in (as on a Windows of that language); the CJK font
# comes from fonts-wqy-microhei.
languages="en:en_US de:de_DE fr:fr_FR es:es_ES it:it_IT pt-BR:pt_BR nl:nl_NL pl:pl_PL cs:cs_CZ ru:ru_RU ja:ja_JP zh-CN:zh_CN"
for pair in $languages; do
  lang=${pair%%:*} locale=${pair#*:}
  project="$out/project-$lang"
  rm -rf "$project"
  cp -r "$root/examples/demo" "$project"
  {
    echo "language = \"$lang\""
    echo "uninstaller = \"$uninstaller\""
    cat "$root/examples/demo/ferry.toml"
  } >"$project/ferry.toml"
  walk_wizard "$lang" "$locale.UTF-8"
done

echo
echo "== the compact wizard on a screen of 144 dots per inch (Wine's LogPixels)"
desktop='HKCU\Control Panel\Desktop'
# No value yet (a fresh prefix, or the one an earlier demo put back as it found it):
# reg fails, which must not end the demo.
previous=$({ "$root/scripts/wine-run" reg query "$desktop" /v LogPixels 2>/dev/null || true; } | tr -d '\r' | awk '/LogPixels/ {print $3}')
"$root/scripts/wine-run" reg add "$desktop" /v LogPixels /t REG_DWORD /d 144 /f >/dev/null
rm -f "$out/wizard-144dpi-"*
result=$("$root/scripts/wine-run" "$driver" --walk "Z:$(echo "$out/wizard-144dpi-" | tr / '\\')" \
  "Z:$(echo "$out/setup-compact.exe" | tr / '\\')" | tr -d '\r' | grep '^exit:' || true)
if [ -n "$previous" ]; then
  "$root/scripts/wine-run" reg add "$desktop" /v LogPixels /t REG_DWORD /d "$((previous))" /f >/dev/null
else
  "$root/scripts/wine-run" reg delete "$desktop" /v LogPixels /f >/dev/null 2>&1 || true
fi
rm -f "$out/wizard-144dpi-"*.txt
for bmp in "$out/wizard-144dpi-"*.bmp; do
  [ -f "$bmp" ] || continue
  if command -v convert >/dev/null; then convert "$bmp" "${bmp%.bmp}.png" && rm -f "$bmp"; fi
done
echo "  144 dpi: ${result:-no exit code} — pages saved as $(ls "$out/wizard-144dpi-"* 2>/dev/null | wc -l) pictures: $out/wizard-144dpi-NN.png"

echo
echo "== ferry verify build/demo/setup.exe --wizard --report verify.html"
# The same silent installer checked the way a CI job would: a throwaway prefix, every
# change listed, the wizard walked page by page, the uninstallation checked for leftovers.
set +e
(cd "$out" && "$ferry" verify "$out/setup.exe" --wizard --report verify.html)
status=$?
set -e
echo "  exit status $status; the report page: $out/verify.html"
exit $status
