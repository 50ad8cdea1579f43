#!/bin/bash
# Runs every fuzzer over its corpus in the build folder (seeded on the first run;
# what earlier runs found is kept and grows).
#   fuzz/run.sh BUILD_DIR smoke   a few seconds per fuzzer, for `make test`
#   fuzz/run.sh BUILD_DIR full    10 million executions per fuzzer, for `make fuzz`
# A full run, measured on the 2-core build machine (one fuzzer at a time, the other
# core partly busy, over a corpus left by a smoke run; executions per second fall as
# a corpus grows, so later runs may take longer):
#   package_loading  10,000,000 executions in 1622 s (about 6,200 a second)
#   markup           10,000,000 in  424 s (23,600 a second)
#   entry_sets       10,000,000 in 1768 s (5,700 a second; each input also searches a
#                    40,000-byte stream for a pattern)
#   command_line     10,000,000 in   55 s (182,000 a second)
#   screen_image     10,000,000 in   29 s (345,000 a second)
#   uninstall_log    not yet measured in a full run
#   patch            not yet measured in a full run
# About 65 minutes in all.
set -euo pipefail
build=$1
mode=${2:-smoke}
case "$mode" in
  smoke | full) ;;
  *) echo "usage: fuzz/run.sh BUILD_DIR smoke|full" >&2; exit 2 ;;
esac

# Runs one fuzzer over its corpus: for `seconds` in a smoke run, else for 10 million
# executions.
#   run_fuzzer NAME SECONDS [EXTRA LIBFUZZER OPTIONS...]
run_fuzzer() {
  local name=$1 seconds=$2
  shift 2
  local corpus="$build/corpus/$name" log="$build/fuzz-$name.log" limit
  mkdir -p "$corpus"
  [ -z "${seeds[$name]:-}" ] || [ -e "$corpus/seed" ] || printf '%b' "${seeds[$name]}" >"$corpus/seed"
  if [ "$mode" = full ]; then limit=-runs=10000000; else limit=-max_total_time=$seconds; fi
  local start=$SECONDS
  "$build/fuzz/fuzz_$name" "$limit" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/" "$@" "$corpus" 2>"$log" || {
    tail -n 60 "$log"
    echo "fuzz: $name failed; see $log and $build/artifacts/" >&2
    exit 1
  }
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$log" | sed "s/^/fuzz: $name: /"
  echo "fuzz: $name: $((SECONDS - start)) s"
}

# Seeds of the text fuzzers; the binary ones come from fuzz_seeds.
declare -A seeds=(
  [markup]='a <b>bold</b> <link=#InstallDir#\\x.txt>link</link> <fontsize=1x4>s</font> <red><blue>c</blue></red>'
  [entry_sets]='\x00\x01\x00\x01\x00\x00\x80\x00Software\\Acme\x00Name\x00Data\x00'
  [command_line]='\x10/S"C:\\Program Files\\Acme\\setup.exe" /B12 -del /V /R /Rx /N /H /F /A -q /DELAY'
  # A 16-byte base, then a raw command block (literal, copies of every width) and
  # its four literal bytes.
  [patch]='\x10\x00'"0123456789ABCDEF"'\x00\x06\x00\xa5\x80\x81\x03\x82\x80\x00\x04\x00wxyz'
  # A log of one installation behind the uninstaller's texts (read from offset 0).
  [uninstall_log]='\x34\x12\x00\x00\x1e\x00\x00\x00\x02\x00\x41\x63\x6d\x65\x20\x55\x6e\x69\x6e\x73\x74\x61\x6c\x6c\x00\x52\x65\x6d\x6f\x76\x65\x20\x41\x63\x6d\x65\x3f\x00\x35\x12\x00\x00\x2c\x00\x00\x00\x02\x00\x00\x00\x01\x00\x2e\x05\x00\x61\x2e\x74\x78\x74\x00\x10\x00\x43\x3a\x5c\x57\x69\x6e\x64\x6f\x77\x73\x5c\x46\x6f\x6e\x74\x73\x08\x00\x61\x63\x6d\x65\x2e\x74\x74\x66\x02\x36\x12\x00\x00\x25\x00\x00\x00\x01\x00\x00\x00\x01\x12\x00\x43\x3a\x5c\x4d\x65\x6e\x75\x5c\x41\x63\x6d\x65\x5c\x54\x6f\x6f\x6c\x73\x00\x00\x08\x00\x41\x63\x6d\x65\x2e\x6c\x6e\x6b\x37\x12\x00\x00\x17\x00\x00\x00\x01\x00\x00\x00\x02\x00\x00\x80\x0d\x00\x53\x6f\x66\x74\x77\x61\x72\x65\x5c\x41\x63\x6d\x65\x3a\x12\x00\x00\x0c\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x7f\x7f\x02\x00\x00\x00\x00\x00'
)

mkdir -p "$build/artifacts" "$build/corpus/package_loading" "$build/corpus/screen_image" "$build/corpus/uninstall_log"
"$build/fuzz/fuzz_seeds" "$build/corpus"
# Package loading gets the most time in a smoke run.
run_fuzzer package_loading 10 -rss_limit_mb=4096 -malloc_limit_mb=8192
run_fuzzer markup 4
run_fuzzer entry_sets 4
run_fuzzer command_line 4
run_fuzzer screen_image 4
run_fuzzer uninstall_log 4
run_fuzzer patch 4
