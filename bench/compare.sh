#!/bin/sh
# Two builds side by side on the /ALLNL import of lists.sh's nodelist of
# 1,000,000 node lines, with dd of the table's size as the yardstick: the
# older build, the newer one and dd in turn, RUNS times (default 5), the
# shortest time of each.  Taken in turn, all three meet the same phases of
# a machine whose speed changes within minutes, which two separate runs of
# lists.sh do not.
# usage: sh bench/compare.sh BEFORE_BUILD_DIR AFTER_BUILD_DIR   (Release builds)
set -e
before=$(cd "$1" && pwd)/src/driver/valkr
after=$(cd "$2" && pwd)/src/driver/valkr
here=$(cd "$(dirname "$0")" && pwd)
runs=${RUNS:-5}
for valkr in "$before" "$after"; do
  [ -x "$valkr" ] || { echo "compare.sh: no $valkr" >&2; exit 2; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/valkr-compare-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
/usr/bin/python3 "$here/gen_lists.py" "$work"

now() { date +%s.%N; }
# seconds COMMAND: the wall-clock time of one run, after what an earlier run
# wrote is removed and written back.
seconds() {
  rm -f BBS.DBF BBS.MDX dd.out
  sync
  start=$(now)
  sh -c "$1"
  end=$(now)
  echo "$end - $start" | bc
}
shorter() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc)" -eq 1 ]; then echo "$2"; else echo "$1"; fi; }
ratio() { echo "scale=2; $1 / $2" | bc; }

"$after" NODELIST.001 /ALLNL > out.txt 2> err.txt
blocks=$(($(wc -c < BBS.DBF) / 1048576 + 1))
best_before=""
best_after=""
best_dd=""
i=0
while [ $i -lt "$runs" ]; do
  best_before=$(shorter "$best_before" "$(seconds "'$before' NODELIST.001 /ALLNL > out.txt 2> err.txt")")
  best_after=$(shorter "$best_after" "$(seconds "'$after' NODELIST.001 /ALLNL > out.txt 2> err.txt")")
  best_dd=$(shorter "$best_dd" "$(seconds "dd if=/dev/zero of=dd.out bs=1M count=$blocks 2>/dev/null")")
  i=$((i + 1))
done
echo "nodelist /ALLNL, best of $runs: before ${best_before} s ($(ratio "$best_before" "$best_dd") x dd)," \
  "after ${best_after} s ($(ratio "$best_after" "$best_dd") x dd), dd ${best_dd} s (limit 4, aim 3)"
