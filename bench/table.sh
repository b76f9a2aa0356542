#!/bin/sh
# Table library speed against plain file copying on the same machine, in
# the same run: seek+append of RECORDS distinct keys (default 1,000,000)
# against dd of the final .DBF size, index rebuild and pack against cp;
# then walks in record order, tag order and by query over a table whose
# records are in key order and over one whose records are not, against
# cat of that table.
# The merge and its
# yardstick dd are each the best of MERGE_RUNS runs (default 5): the windows
# of its time per operation last some tens of milliseconds, which a pause of
# this machine easily spoils.  The index rebuild and the pack (each on a
# fresh copy of the table) and their yardsticks are the best of three.
# Usage: sh bench/table.sh BUILD_DIR
set -e
build=$(cd "$1" && pwd)
bench="$build/bench/table_bench"
records=${RECORDS:-1000000}
merge_runs=${MERGE_RUNS:-5}
scratch=$(mktemp -d /tmp/valkr-bench-XXXXXX)
trap 'rm -rf "$scratch"' EXIT

now() { date +%s.%N; }
elapsed() { echo "$2 - $1" | bc -l; }
ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }
smaller() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }'; }
# Seconds of a shell command, best of RUNS runs; sync before each run.  The
# second command, if any, runs after the clock stops (removing what the
# first wrote), so that a yardstick never pays for freeing its own output.
best_of() {
  best=""
  for run in $(seq "$RUNS"); do
    sync
    start=$(now)
    sh -c "$1"
    best=$(smaller "$best" "$(elapsed "$start" "$(now)")")
    [ -z "$2" ] || sh -c "$2"
  done
  echo "$best"
}
best_of_three() { RUNS=3 best_of "$@"; }

# The merge makes its table afresh each time; the fastest run is shown.
merge=""
early_op=""
late_op=""
run_ratios=""
for run in $(seq "$merge_runs"); do
  rm -f "$scratch/BENCH.DBF" "$scratch/BENCH.MDX"
  sync
  /usr/bin/time -v "$bench" merge "$scratch" "$records" >"$scratch/merge.run" 2>"$scratch/merge.time"
  took=$(sed -n 's/^merge total: \([0-9.]*\) s$/\1/p' "$scratch/merge.run")
  # Each window's time per operation is also the best of the runs: a
  # window lasts some tens of milliseconds, which another program on the
  # machine easily spoils.
  early_op=$(smaller "$early_op" "$(sed -n '1s/.*: \([0-9.]*\) us\/op$/\1/p' "$scratch/merge.run")")
  late_op=$(smaller "$late_op" "$(sed -n '2s/.*: \([0-9.]*\) us\/op$/\1/p' "$scratch/merge.run")")
  run_ratios="$run_ratios $(sed -n 's/^per-op ratio late\/early: \([0-9.]*\).*/\1/p' "$scratch/merge.run")"
  if [ "$(smaller "$merge" "$took")" = "$took" ]; then
    merge=$took
    mv "$scratch/merge.run" "$scratch/merge.out"
    peak_kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$scratch/merge.time")
  fi
done
cat "$scratch/merge.out"

size=$(stat -c %s "$scratch/BENCH.DBF")
mb=$(( (size + 1048575) / 1048576 ))
# The merge leaves its table to the system's write-back; the yardsticks run
# on a quiet disk, not beside that write-back.
dd_time=$(RUNS=$merge_runs best_of "dd if=/dev/zero of='$scratch/dd.out' bs=1M count=$mb 2>/dev/null" "rm -f '$scratch/dd.out'")
# The table is synced at close only with DiskSync; dd with fsync is that
# like-for-like figure.
dd_sync_time=$(RUNS=$merge_runs best_of "dd if=/dev/zero of='$scratch/dd.out' bs=1M count=$mb conv=fsync 2>/dev/null" "rm -f '$scratch/dd.out'")

reindex=""
for run in 1 2 3; do
  /usr/bin/time -v "$bench" reindex "$scratch" >"$scratch/reindex.out" 2>"$scratch/reindex.time"
  reindex=$(smaller "$reindex" "$(sed -n 's/^reindex total: \([0-9.]*\) s$/\1/p' "$scratch/reindex.out")")
done
cat "$scratch/reindex.out"
reindex_kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$scratch/reindex.time")

cp_time=$(best_of_three "cp '$scratch/BENCH.DBF' '$scratch/COPY.DBF'" "rm -f '$scratch/COPY.DBF'")
# With DiskSync, pack syncs its new files before it renames them: cp with a
# sync is that like-for-like figure.
cp_sync_time=$(best_of_three "cp '$scratch/BENCH.DBF' '$scratch/COPY.DBF'; sync '$scratch/COPY.DBF'" "rm -f '$scratch/COPY.DBF'")
# What giving back a file of the table's size costs here (a pack gives back
# the blocks behind the kept records).
rm_time=$(sh "$(dirname "$0")/rm_time.sh" "$scratch/BENCH.DBF")

mkdir "$scratch/pack"
pack=""
for run in 1 2 3; do
  cp "$scratch/BENCH.DBF" "$scratch/BENCH.MDX" "$scratch/pack/"
  sync
  /usr/bin/time -v "$bench" pack "$scratch/pack" >"$scratch/pack.out" 2>"$scratch/pack.time"
  pack=$(smaller "$pack" "$(sed -n 's/^pack total: \([0-9.]*\) s.*$/\1/p' "$scratch/pack.out")")
done
rm -rf "$scratch/pack"
cat "$scratch/pack.out"
pack_kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$scratch/pack.time")

walks=""
for order in sorted random; do
  /usr/bin/time -v "$bench" walk "$scratch" "$order" "$records" >"$scratch/walk.out" 2>"$scratch/walk.time"
  cat "$scratch/walk.out"
  walk_kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$scratch/walk.time")
  start=$(now)
  cat "$scratch/WALK.DBF" >/dev/null
  cat_time=$(elapsed "$start" "$(now)")
  for kind in record tag query; do
    case $kind in
      record) t=$(sed -n 's/.*record order \([0-9.]*\) s.*/\1/p' "$scratch/walk.out") ;;
      tag) t=$(sed -n 's/.*tag order \([0-9.]*\) s.*/\1/p' "$scratch/walk.out") ;;
      query) t=$(sed -n 's/.*matches) \([0-9.]*\) s.*/\1/p' "$scratch/walk.out") ;;
    esac
    walks="$walks$(printf 'walk %-6s %-6s %8.3f s   cat of .DBF %8.3f s   ratio %s   peak %d MB' \
      "$order" "$kind" "$t" "$cat_time" "$(ratio "$t" "$cat_time")" $((walk_kb / 1024)))
"
  done
  rm -f "$scratch/WALK.DBF" "$scratch/WALK.MDX"
done

echo "final .DBF: $size bytes ($mb MB)"
printf 'seek+append per op, best of %d windows: %s us near 10%%, %s us near 100%%: ratio %s (target <= 1.5)\n' \
  "$merge_runs" "$early_op" "$late_op" "$(ratio "$late_op" "$early_op")"
echo "seek+append per op, ratio within each run:$run_ratios"
printf 'merge   %8.3f s   dd of %d MB %8.3f s   ratio %s (target <= 3)   peak %d MB (target < 100)\n' \
  "$merge" "$mb" "$dd_time" "$(ratio "$merge" "$dd_time")" $((peak_kb / 1024))
printf 'merge   %8.3f s   dd of %d MB with fsync %8.3f s   ratio %s\n' \
  "$merge" "$mb" "$dd_sync_time" "$(ratio "$merge" "$dd_sync_time")"
printf 'reindex %8.3f s   cp of .DBF %8.3f s   ratio %s (target <= 3)   peak %d MB\n' \
  "$reindex" "$cp_time" "$(ratio "$reindex" "$cp_time")" $((reindex_kb / 1024))
printf 'pack    %8.3f s   cp of .DBF %8.3f s   ratio %s (target <= 3)   peak %d MB\n' \
  "$pack" "$cp_time" "$(ratio "$pack" "$cp_time")" $((pack_kb / 1024))
printf 'reindex %8.3f s   cp+sync    %8.3f s   ratio %s\n' \
  "$reindex" "$cp_sync_time" "$(ratio "$reindex" "$cp_sync_time")"
printf 'pack    %8.3f s   cp+sync    %8.3f s   ratio %s\n' \
  "$pack" "$cp_sync_time" "$(ratio "$pack" "$cp_sync_time")"
cp_rm_time=$(echo "$cp_time + $rm_time" | bc -l)
printf 'pack    %8.3f s   cp, then rm %7.3f s   ratio %s   (rm of a copy of the .DBF %.3f s)\n' \
  "$pack" "$cp_rm_time" "$(ratio "$pack" "$cp_rm_time")" "$rm_time"
printf "%s" "$walks"
