#!/bin/sh
# Runs every built fuzz target for SECONDS seconds on a scratch copy of its
# seed corpus (fuzz/corpus/<target without _fuzz or _nomap_fuzz>/) and fails
# when any of them finds a crash, a sanitizer report, a leak, a hang or a
# memory blow-up.
# Prints one line per target with the executions it managed.
# usage: sh fuzz/run.sh BUILD_DIR SECONDS
build=${1:-build-fuzz}
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$build" 2>/dev/null && pwd) || { echo "fuzz/run.sh: no build folder $1" >&2; exit 2; }
scratch=$(mktemp -d /tmp/valkr-fuzz.XXXXXX) || exit 2
found=0
failed=""
for target in "$build"/fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  found=$((found + 1))
  name=$(basename "$target" _fuzz)
  work="$scratch/$name"
  mkdir -p "$work/corpus" "$work/run"
  # A target built again without shared mappings takes the plain one's corpus.
  seeds="$here/corpus/${name%_nomap}"
  if [ -d "$seeds" ]; then cp -R "$seeds/." "$work/corpus/"; fi
  # The targets' own output (the program's messages) is closed off; the
  # fuzzer's and the sanitizers' reports still reach the log.
  (cd "$work/run" &&
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=3 \
      -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus") >"$work/log" 2>&1
  status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n 1)
  corpus=$(ls "$work/corpus" | wc -l)
  if [ "$status" -eq 0 ]; then
    echo "fuzz $name: ${runs:-?} executions in ${seconds} s, corpus $corpus files, no crash"
  else
    echo "fuzz $name: FAILED (exit $status) after ${runs:-?} executions; log and input in $work" >&2
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error|artifact_prefix|Test unit written)' "$work/log" | head -n 20 >&2
    failed="$failed $name"
  fi
done
if [ "$found" -eq 0 ]; then
  echo "fuzz/run.sh: no fuzz targets in $build/fuzz" >&2
  exit 2
fi
if [ -n "$failed" ]; then
  echo "fuzz/run.sh: crashes in:$failed" >&2
  exit 1
fi
rm -rf "$scratch"
