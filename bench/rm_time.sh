#!/bin/sh
# Seconds that giving back a file of FILE's size costs here, best of three:
# rm of a synced copy of it.  A pack replaces the old table's file, whose
# blocks the file system then frees; where freed blocks are discarded at
# once (ext4 mounted with discard and without a journal) that alone can
# take longer than the copy.
# Usage: sh bench/rm_time.sh FILE
set -e
copy="$1.rm-copy"
best=""
for run in 1 2 3; do
  cp "$1" "$copy"
  sync
  start=$(date +%s.%N)
  rm -f "$copy"
  end=$(date +%s.%N)
  best=$(echo "$start $end $best" | awk '{ t = $2 - $1; if ($3 == "" || t < $3) print t; else print $3 }')
done
echo "$best"
