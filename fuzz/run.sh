#!/bin/bash
# Runs the package-loading fuzzer for the given number of seconds from fresh seeds
# plus whatever corpus earlier runs left in the build folder.
#   fuzz/run.sh BUILD_DIR SECONDS
set -euo pipefail
build=$1
seconds=${2:-60}
corpus="$build/corpus/package_loading"
mkdir -p "$corpus" "$build/artifacts"
"$build/fuzz/fuzz_seeds" "$corpus"
"$build/fuzz/fuzz_package_loading" -max_total_time="$seconds" -rss_limit_mb=4096 -malloc_limit_mb=8192 \
  -timeout=10 -print_final_stats=1 -artifact_prefix="$build/artifacts/" "$corpus" 2>"$build/fuzz.log" || {
  tail -n 60 "$build/fuzz.log"
  echo "fuzz: package loading failed; see $build/fuzz.log and $build/artifacts/" >&2
  exit 1
}
grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$build/fuzz.log" | sed 's/^/fuzz: package loading: /'

# The markup parser of wizard texts, for a quarter of the time.
corpus="$build/corpus/markup"
mkdir -p "$corpus"
printf 'a <b>bold</b> <link=#InstallDir#\\x.txt>link</link> <fontsize=1x4>s</font> <red><blue>c</blue></red>' >"$corpus/seed"
"$build/fuzz/fuzz_markup" -max_total_time="$(( (seconds + 3) / 4 ))" -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$build/artifacts/" "$corpus" 2>"$build/fuzz-markup.log" || {
  tail -n 60 "$build/fuzz-markup.log"
  echo "fuzz: markup failed; see $build/fuzz-markup.log and $build/artifacts/" >&2
  exit 1
}
grep -E '^stat::number_of_executed_units' "$build/fuzz-markup.log" | sed 's/^/fuzz: markup: /'

# The readers of registry, INI and file-edit sets, for a quarter of the time.
corpus="$build/corpus/entry_sets"
mkdir -p "$corpus"
printf '\x00\x01\x00\x01\x00\x00\x80\x00Software\\Acme\x00Name\x00Data\x00' >"$corpus/seed"
"$build/fuzz/fuzz_entry_sets" -max_total_time="$(( (seconds + 3) / 4 ))" -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$build/artifacts/" "$corpus" 2>"$build/fuzz-entry-sets.log" || {
  tail -n 60 "$build/fuzz-entry-sets.log"
  echo "fuzz: entry sets failed; see $build/fuzz-entry-sets.log and $build/artifacts/" >&2
  exit 1
}
grep -E '^stat::number_of_executed_units' "$build/fuzz-entry-sets.log" | sed 's/^/fuzz: entry sets: /'
