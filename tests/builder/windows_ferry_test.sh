#!/bin/bash
# ferry.exe, the Windows build of ferry, run under Wine: laid out as an installation
# (bin/ferry.exe, share/ferry/ with the stub and the uninstaller) so that it finds its
# own files, it builds the demo from a folder whose name is not ASCII, with a payload
# file whose name is not ASCII either, to the same bytes as the Linux ferry; its
# `inspect` reads the result and its `extract --list` lists what the Linux one lists.
# Usage: windows_ferry_test.sh FERRY FERRY_EXE STUB UNINSTALLER DEMO_DIR WINE_RUN
set -euo pipefail
ferry=$1 ferry_exe=$2 stub=$3 uninstaller=$4 demo=$5 wine_run=$6
if [ ! -f "$ferry_exe" ]; then
  echo "ferry.exe is not built ($ferry_exe); build it with make win"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# Wine reads the words of the command line in the locale's character set.
export LC_ALL=C.UTF-8
winpath() { echo "Z:$1" | tr / '\\'; }

mkdir -p "$work/ferry/bin" "$work/ferry/share/ferry"
cp "$ferry_exe" "$work/ferry/bin/ferry.exe"
cp "$stub" "$uninstaller" "$work/ferry/share/ferry/"

project="$work/Démo 製品"
cp -r "$demo" "$project"
echo "Notes in a file whose name is not ASCII." >"$project/payload/docs/Ünïcødé notes.txt"

"$ferry" build "$project/ferry.toml" -o "$work/linux.exe" --stub "$stub" --uninstaller "$uninstaller" >/dev/null
"$wine_run" "$work/ferry/bin/ferry.exe" build "$(winpath "$project/ferry.toml")" -o "$(winpath "$work/wïndows.exe")" \
  || fail "ferry.exe build failed"
[ -f "$work/wïndows.exe" ] || fail "ferry.exe wrote no installer"
cmp "$work/linux.exe" "$work/wïndows.exe" || fail "ferry.exe built other bytes than ferry on Linux"
grep -q 'Ünïcødé notes.txt' <("$ferry" extract "$work/linux.exe" --list) \
  || fail "the installer does not hold the file with the non-ASCII name"

"$wine_run" "$work/ferry/bin/ferry.exe" inspect "$(winpath "$work/wïndows.exe")" >"$work/inspect.txt" \
  || fail "ferry.exe inspect failed: $(cat "$work/inspect.txt")"
grep -q 'product: "Ferry Demo"' "$work/inspect.txt" || fail "ferry.exe inspect did not show the product"

"$ferry" extract "$work/linux.exe" --list >"$work/list-linux.txt"
"$wine_run" "$work/ferry/bin/ferry.exe" extract "$(winpath "$work/wïndows.exe")" --list | tr -d '\r' >"$work/list-windows.txt"
diff "$work/list-linux.txt" "$work/list-windows.txt" || fail "ferry.exe extract --list differs from ferry's"

# A [signing] command is started by CreateProcessW, found through PATH and run in the
# project's folder: cmd's copy finds pad.bin there and writes {out}, which then fails
# the signature check as it does on Linux (a copy is no signature); a program that is
# nowhere on PATH cannot be started. Neither writes an installer.
signed="$work/signed project"
cp -r "$demo" "$signed"
echo "padding" >"$signed/pad.bin"
cp "$signed/ferry.toml" "$work/plain.toml"
sign_with() {
  { cat "$work/plain.toml"; printf '\n[signing]\ncommand = "%s"\n' "$1"; } >"$signed/ferry.toml"
  ! "$wine_run" "$work/ferry/bin/ferry.exe" build "$(winpath "$signed/ferry.toml")" -o "$(winpath "$work/signed.exe")" \
    2>"$work/sign.txt" || fail "ferry.exe built with a signing command that signs nothing"
  [ ! -e "$work/signed.exe" ] || fail "a failed signing left an installer"
}
sign_with "cmd /c copy /b {in}+pad.bin {out}"
grep -q "did not leave the uninstaller as one signed program" "$work/sign.txt" \
  || fail "unexpected message for a copy as signature: $(cat "$work/sign.txt")"
sign_with "no-such-signer.exe {file}"
grep -q 'cannot run the signing command "no-such-signer.exe"' "$work/sign.txt" \
  || fail "unexpected message for a missing signer: $(cat "$work/sign.txt")"

# verify is Linux-only, and says so.
if "$wine_run" "$work/ferry/bin/ferry.exe" verify "$(winpath "$work/wïndows.exe")" 2>"$work/verify.txt"; then
  fail "ferry.exe verify claimed to work"
fi
grep -q "only the Linux build" "$work/verify.txt" || fail "unexpected verify message: $(cat "$work/verify.txt")"
echo "ferry.exe under Wine built $(stat -c %s "$work/wïndows.exe") bytes, the same as ferry on Linux"
