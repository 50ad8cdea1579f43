#!/bin/bash
# Runs every fuzzer: package loading for the given number of seconds (from fresh seed
# packages plus whatever corpus earlier runs left), the others for a quarter of that.
#   fuzz/run.sh BUILD_DIR SECONDS
set -euo pipefail
build=$1
seconds=${2:-60}
# Runs one fuzzer for a number of seconds over its corpus in the build folder.
#   run_fuzzer NAME SECONDS [EXTRA LIBFUZZER OPTIONS...]
run_fuzzer() {
  local name=$1 time=$2
  shift 2
  local corpus="$build/corpus/$name" log="$build/fuzz-$name.log"
  mkdir -p "$corpus"
  [ -n "$(ls -A "$corpus")" ] || printf '%b' "${seeds[$name]}" >"$corpus/seed"
  "$build/fuzz/fuzz_$name" -max_total_time="$time" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/" "$@" "$corpus" 2>"$log" || {
    tail -n 60 "$log"
    echo "fuzz: $name failed; see $log and $build/artifacts/" >&2
    exit 1
  }
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$log" | sed "s/^/fuzz: $name: /"
}

declare -A seeds=(
  [markup]='a <b>bold</b> <link=#InstallDir#\\x.txt>link</link> <fontsize=1x4>s</font> <red><blue>c</blue></red>'
  [entry_sets]='\x00\x01\x00\x01\x00\x00\x80\x00Software\\Acme\x00Name\x00Data\x00'
)

# Package loading gets most of the time and starts from seed packages.
mkdir -p "$build/artifacts" "$build/corpus/package_loading"
"$build/fuzz/fuzz_seeds" "$build/corpus/package_loading"
run_fuzzer package_loading "$seconds" -rss_limit_mb=4096 -malloc_limit_mb=8192
# The markup of wizard texts and the registry, INI and file-edit sets, a quarter each.
run_fuzzer markup "$(( (seconds + 3) / 4 ))"
run_fuzzer entry_sets "$(( (seconds + 3) / 4 ))"
