#!/bin/bash
# Builds the demo installer from examples/demo, shows what is inside it, runs it
# under Wine in the private prefix and reports how it ended.
#   scripts/demo.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
ferry="$build/native/builder/ferry"
stub="$build/cross/engine/ferry-stub.exe"
driver="$build/cross/tests/driver/ferry-driver.exe"
out="$build/demo"
mkdir -p "$out"

echo "== ferry build examples/demo/ferry.toml"
"$ferry" build "$root/examples/demo/ferry.toml" -o "$out/setup.exe" --stub "$stub"
ls -l "$out/setup.exe"

echo
echo "== ferry inspect setup.exe"
"$ferry" inspect "$out/setup.exe"

echo
echo "== running setup.exe under Wine (prefix: $build/wineprefix)"
winpath="Z:$(echo "$out/setup.exe" | tr / '\\')"
FERRY_BUILD_DIR="$build" "$root/scripts/wine-run" "$driver" "$winpath" | tr -d '\r'
