#!/bin/bash
# ferry as a packager installs it: `cmake --install` into a prefix that is then moved
# elsewhere, and the Debian package unpacked into an empty root. Each copy must find
# its own stub and uninstaller (no path of the build tree inside), carry its docs and
# examples, and build the demo and a fresh `ferry init` project to the same bytes as
# the ferry of the build tree; the moved one's `ferry verify` runs the Wine runner
# installed beside it.
# Usage: install_test.sh NATIVE_BUILD_DIR FERRY DEMO_DIR
set -euo pipefail
build=$1 ferry=$2 demo=$3
if [ ! -f "$build/share/ferry/ferry-stub.exe" ] || [ ! -f "$build/share/ferry/ferry-uninstall.exe" ]; then
  echo "the cross tree's stub and uninstaller are not built; skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$ferry" build "$demo/ferry.toml" -o "$work/reference.exe" >/dev/null

# Installed into a prefix, then moved: nothing may point back to either place.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
mv "$work/prefix" "$work/moved"
moved=$work/moved
for f in bin/ferry share/ferry/ferry-stub.exe share/ferry/ferry-uninstall.exe share/doc/ferry/README.md \
         share/doc/ferry/project-file.md share/doc/ferry/examples/demo/ferry.toml; do
  [ -f "$moved/$f" ] || fail "the installation has no $f"
done
cp -r "$moved/share/doc/ferry/examples/demo" "$work/demo"
"$moved/bin/ferry" build "$work/demo/ferry.toml" -o "$work/moved.exe" >/dev/null
cmp "$work/reference.exe" "$work/moved.exe" || fail "the moved installation built other bytes"
# Called through a link from another folder, it still finds its files.
mkdir "$work/links" && ln -s "$moved/bin/ferry" "$work/links/ferry"
"$work/links/ferry" build "$work/demo/ferry.toml" -o "$work/linked.exe" >/dev/null
cmp "$work/reference.exe" "$work/linked.exe" || fail "ferry called through a link built other bytes"
# `ferry verify` of the moved installation runs the Wine runner installed beside it:
# a stand-in that records its call and fails ends the run at once, having been called.
for f in share/ferry/wine-run share/ferry/ferry-driver.exe; do
  [ -f "$moved/$f" ] || fail "the installation has no $f"
done
if command -v wine >/dev/null && command -v Xvfb >/dev/null; then
  mv "$moved/share/ferry/wine-run" "$work/wine-run"
  printf '#!/bin/bash\necho "$*" >>"%s"\nexit 9\n' "$work/runner-calls.txt" >"$moved/share/ferry/wine-run"
  chmod +x "$moved/share/ferry/wine-run"
  if env -u FERRY_WINE_RUN -u FERRY_DRIVER XDG_CACHE_HOME="$work/cache" "$moved/bin/ferry" verify "$work/moved.exe" \
       >/dev/null 2>&1; then
    fail "verify succeeded with a runner that fails"
  fi
  [ -s "$work/runner-calls.txt" ] || fail "verify did not run the Wine runner installed beside ferry"
  mv "$work/wine-run" "$moved/share/ferry/wine-run"
fi
# Without its share folder it says where it looked, and writes nothing.
mv "$moved/share/ferry" "$work/away"
if "$moved/bin/ferry" build "$work/demo/ferry.toml" -o "$work/none.exe" 2>"$work/err.txt"; then
  fail "built without a stub"
fi
grep -q "cannot find ferry-" "$work/err.txt" || fail "unexpected message: $(cat "$work/err.txt")"
grep -qF "$moved/share/ferry/ferry-" "$work/err.txt" || fail "the message names no place: $(cat "$work/err.txt")"
[ ! -e "$work/none.exe" ] || fail "an installer was written without a stub"
mv "$work/away" "$moved/share/ferry"

# The Debian package, unpacked into an empty root.
(cd "$build" && cpack -G DEB -B "$work/deb" >/dev/null)
deb=$(ls "$work"/deb/ferry_*.deb)
dpkg-deb -f "$deb" Depends | grep -q libtomlplusplus || fail "the package does not depend on toml++"
dpkg-deb -x "$deb" "$work/root"
root=$work/root/usr
for f in ferry-stub.exe ferry-uninstall.exe ferry-driver.exe wine-run; do
  [ -f "$root/share/ferry/$f" ] || fail "the package has no $f in /usr/share/ferry"
done
"$root/bin/ferry" build "$root/share/doc/ferry/examples/demo/ferry.toml" -o "$work/deb.exe" >/dev/null
cmp "$work/reference.exe" "$work/deb.exe" || fail "the packaged ferry built other bytes"
"$root/bin/ferry" init "$work/started" --product "Started" >/dev/null
"$root/bin/ferry" build "$work/started/ferry.toml" -o "$work/started.exe" >/dev/null
"$ferry" build "$work/started/ferry.toml" -o "$work/started-reference.exe" >/dev/null
cmp "$work/started.exe" "$work/started-reference.exe" || fail "the packaged ferry built a started project differently"
echo "installed, moved and packaged ferry each build the demo to the same bytes"
