#!/bin/sh
# List import speed against plain tools on the same input:
#   - a nodelist of 1,000,000 node lines (2% Dutch) without /ALLNL, against
#     grep -c '31-' over the same file;
#   - the same nodelist with /ALLNL (every node a record), against writing
#     the resulting BBS.DBF's size sequentially with dd (and, for reference,
#     with dd conv=fsync);
#   - a BBSLijst 02/97 file of 200,000 entries (time and records per second).
# Each figure is the best of RUNS runs (default 3), valkr's runs and its
# baseline's taken in turn; both streams of valkr go to files, as in a
# redirected run.  Peak memory from /usr/bin/time -v.
# usage: sh bench/lists.sh BUILD_DIR   (a Release build: -DCMAKE_BUILD_TYPE=Release)
set -e
build=$(cd "${1:-build}" && pwd)
valkr="$build/src/driver/valkr"
here=$(cd "$(dirname "$0")" && pwd)
runs=${RUNS:-3}
[ -x "$valkr" ] || { echo "lists.sh: no valkr in $build" >&2; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/valkr-lists-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
/usr/bin/python3 "$here/gen_lists.py" "$work"

now() { date +%s.%N; }
# best_of COMMAND...: the shortest wall-clock time of $runs runs, in seconds
best_of() {
  best=""
  i=0
  while [ $i -lt "$runs" ]; do
    # What an earlier run wrote is removed and written back before the clock
    # starts: neither valkr nor dd pays for freeing another run's file.
    rm -f BBS.DBF BBS.MDX dd.out
    sync
    start=$(now)
    sh -c "$*"
    end=$(now)
    took=$(echo "$end - $start" | bc)
    if [ -z "$best" ] || [ "$(echo "$took < $best" | bc)" -eq 1 ]; then best=$took; fi
    i=$((i + 1))
  done
  echo "$best"
}
# side_by_side A B: A and B in turn, $runs times each, so that both meet the
# same phases of a machine whose speed changes within minutes (a program's
# runs all in a slow minute and its baseline's in a quick one would say
# little); the shortest time of each.
side_by_side() {
  best_a=""
  best_b=""
  i=0
  while [ $i -lt "$runs" ]; do
    runs_before=$runs
    runs=1
    a=$(best_of "$1")
    b=$(best_of "$2")
    runs=$runs_before
    if [ -z "$best_a" ] || [ "$(echo "$a < $best_a" | bc)" -eq 1 ]; then best_a=$a; fi
    if [ -z "$best_b" ] || [ "$(echo "$b < $best_b" | bc)" -eq 1 ]; then best_b=$b; fi
    i=$((i + 1))
  done
  echo "$best_a $best_b"
}
ratio() { echo "scale=2; $1 / $2" | bc; }
peak_kb() {
  rm -f BBS.DBF BBS.MDX
  /usr/bin/time -v sh -c "$*" 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p' | tail -n 1
}

set -- $(side_by_side "'$valkr' NODELIST.001 > out.txt 2> err.txt" "grep -c '31-' NODELIST.001 > grep.txt")
dutch_s=$1
grep_s=$2
dutch_kb=$(peak_kb "'$valkr' NODELIST.001 2> err.txt")
echo "nodelist, Dutch nodes: valkr ${dutch_s} s, grep -c ${grep_s} s, ratio $(ratio "$dutch_s" "$grep_s") (limit 3); peak ${dutch_kb} KB"
sed -n 's/^\(.* BBS.n ingelezen.*\)$/  valkr: \1/p' out.txt

# One run first for the size of the table that dd then writes.
"$valkr" NODELIST.001 /ALLNL > out.txt 2> err.txt
dbf_bytes=$(wc -c < BBS.DBF)
set -- $(side_by_side "'$valkr' NODELIST.001 /ALLNL > out.txt 2> err.txt" \
  "dd if=/dev/zero of=dd.out bs=1M count=$((dbf_bytes / 1048576 + 1)) 2>/dev/null")
all_s=$1
dd_s=$2
dd_sync_s=$(best_of "dd if=/dev/zero of=dd.out bs=1M count=$((dbf_bytes / 1048576 + 1)) conv=fsync 2>/dev/null")
all_kb=$(peak_kb "'$valkr' NODELIST.001 /ALLNL 2> err.txt")
echo "nodelist /ALLNL: valkr ${all_s} s, dd of ${dbf_bytes} bytes ${dd_s} s, ratio $(ratio "$all_s" "$dd_s") (limit 4, aim 3); peak ${all_kb} KB"
echo "  (dd with fsync ${dd_sync_s} s; valkr syncs only with VALKR_SYNC=1)"
sed -n 's/^\(.* BBS.n ingelezen.*\)$/  valkr: \1/p' out.txt
rm -f dd.out

# The same upsert by number in SQLite, from a CSV prepared from the same
# nodelist (number, name, location, sysop, flags), in one transaction, into
# a database file on the same disk.  sqlite3 comes from Debian.
if ! command -v sqlite3 >/dev/null 2>&1 && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive apt-get update -qq >/dev/null &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq sqlite3 >/dev/null || true
fi
if command -v sqlite3 >/dev/null 2>&1; then
  /usr/bin/python3 - NODELIST.001 nodes.csv <<'PY'
import csv, sys
with open(sys.argv[1], "rb") as lines, open(sys.argv[2], "w", newline="") as out:
    rows = csv.writer(out)
    for line in lines:
        fields = line.decode("cp437").rstrip("\r\n").split(",")
        if len(fields) >= 7 and fields[0] in ("", "Pvt", "Hold", "Host", "Hub", "Region", "Zone"):
            rows.writerow([fields[5], fields[2], fields[3], fields[4], ",".join(fields[6:])])
PY
  cat > upsert.sql <<'SQL'
CREATE TABLE IF NOT EXISTS bbs(nummer TEXT PRIMARY KEY, naam TEXT, locat TEXT, sysop TEXT, flags TEXT);
CREATE TEMP TABLE staging(nummer TEXT, naam TEXT, locat TEXT, sysop TEXT, flags TEXT);
.mode csv
.import nodes.csv staging
BEGIN;
INSERT INTO bbs SELECT * FROM staging WHERE true
  ON CONFLICT(nummer) DO UPDATE SET naam = excluded.naam, locat = excluded.locat,
                                    sysop = excluded.sysop, flags = excluded.flags;
COMMIT;
SQL
  set -- $(side_by_side "'$valkr' NODELIST.001 /ALLNL > out.txt 2> err.txt" \
    "rm -f nodes.db; sqlite3 nodes.db < upsert.sql")
  echo "nodelist /ALLNL: valkr ${1} s, sqlite3 upsert by number from a CSV ${2} s: valkr $(ratio "$2" "$1")x faster (at least 4)"
  rm -f nodes.db nodes.csv upsert.sql
fi

# A newer list of the same nodes over that table: every record changes.
sed 's/Some_BBS_/Newer_BBS_/' NODELIST.001 > NODELIST.002
"$valkr" NODELIST.001 /ALLNL > out.txt 2> err.txt
mkdir -p first
cp BBS.DBF BBS.MDX first/
newer_best=""
for run in $(seq "$runs"); do
  cp first/BBS.DBF first/BBS.MDX .
  sync
  start=$(now)
  "$valkr" NODELIST.002 /ALLNL > out.txt 2> err.txt
  end=$(now)
  took=$(echo "$end - $start" | bc)
  if [ -z "$newer_best" ] || [ "$(echo "$took < $newer_best" | bc)" -eq 1 ]; then newer_best=$took; fi
done
echo "newer nodelist over that table (every record changed): ${newer_best} s, $(ratio "$newer_best" "$all_s") x the fresh import (limit 3)"
sed -n 's/^\(.* BBS.n ingelezen.*\)$/  valkr: \1/p' out.txt
rm -rf first NODELIST.002

bbsl_s=$(best_of "'$valkr' BBSL0297.LST > out.txt 2> err.txt")
bbsl_kb=$(peak_kb "'$valkr' BBSL0297.LST 2> err.txt")
echo "BBSLijst 02/97, 200000 entries: valkr ${bbsl_s} s, $(echo "200000 / $bbsl_s" | bc) entries/s; peak ${bbsl_kb} KB"
sed -n 's/^\(.* BBS.n ingelezen.*\)$/  valkr: \1/p' out.txt
