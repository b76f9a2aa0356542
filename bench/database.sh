#!/bin/sh
# The BBS database commands on a table of 1,000,000 records, each beside the
# plain file operation it should stay within 3x of, each the best of three
# runs.  Usage: database.sh BUILD [COUNT]
set -e
build=$(cd "$1" && pwd)
count=${2:-1000000}
bench="$build/bench/database_bench"
dir=$(mktemp -d /tmp/valkr_database_bench_XXXXXX)
trap 'rm -rf "$dir"' EXIT

now() { date +%s.%N; }
# Seconds of a shell command, best of three.  The second command, if any,
# runs after the clock stops (removing what the first wrote), so that a
# yardstick never pays for freeing or overwriting its own earlier output.
best_of_three() {
  best=""
  for run in 1 2 3; do
    start=$(now)
    sh -c "$1"
    end=$(now)
    best=$(echo "$start $end $best" | awk '{ t = $2 - $1; if ($3 == "" || t < $3) print t; else print $3 }')
    [ -z "$2" ] || sh -c "$2"
  done
  echo "$best"
}
# The best of the runs of an operation recorded in a timing file.
timing() {
  awk -v op="$1" '$1 == op && (t == "" || $2 < t) { t = $2 } END { print t }' "${2:-$dir/timing.txt}"
}
ratio() { echo "$1 $2" | awk '{ printf "%.2f", ($2 > 0 ? $1 / $2 : 0) }'; }

"$bench" generate "$dir" "$count" 2>/dev/null
echo "table: $count records, $(wc -c < "$dir/BBS.DBF") bytes in BBS.DBF"
echo "generate $(timing generate) s, index build on first open $(timing index) s"

# The commands that only read run three times each, like the baselines.
for run in 1 2 3; do
  "$bench" list "$dir" > "$dir/list.txt" 2>/dev/null
  "$bench" local "$dir" > "$dir/local.txt" 2>/dev/null
  "$bench" duplicates "$dir" > /dev/null 2>/dev/null
  "$bench" duplicates-rebuild "$dir" > /dev/null 2>/dev/null
  "$bench" invalid "$dir" > /dev/null 2>/dev/null
done
cat_list=$(best_of_three "cat '$dir/list.txt' > '$dir/list.copy'" "rm -f '$dir/list.copy'")
cat_dbf=$(best_of_three "cat '$dir/BBS.DBF' > /dev/null")
cp_dbf=$(best_of_three "cp '$dir/BBS.DBF' '$dir/BBS.COPY'" "rm -f '$dir/BBS.COPY'; sync")
rm -f "$dir/BBS.COPY" "$dir/list.copy"
# What giving back a file of the table's size costs here (a pack gives back
# the blocks behind the kept records).
rm_dbf=$(sh "$(dirname "$0")/rm_time.sh" "$dir/BBS.DBF")
# Each purge on a fresh copy of the table.
mkdir "$dir/purge"
for run in 1 2 3; do
  cp "$dir/BBS.DBF" "$dir/BBS.MDX" "$dir/purge/"
  rm -f "$dir/purge/BBSOLD.DBF" "$dir/purge/BBSOLD.MDX"
  sync
  "$bench" purge "$dir/purge" > "$dir/purge.txt" 2>/dev/null
done
echo "purge: $(tail -n 2 "$dir/purge.txt" | head -n 1)"
purge=$(timing purge "$dir/purge/timing.txt")

printf '%-34s %10s %10s %7s\n' "operation" "seconds" "baseline" "ratio"
printf '%-34s %10s %10s %7s\n' "/L to a file vs cat of the list" "$(timing list)" "$cat_list" "$(ratio "$(timing list)" "$cat_list")"
printf '%-34s %10s %10s %7s\n' "/L vs cat BBS.DBF >/dev/null" "$(timing list)" "$cat_dbf" "$(ratio "$(timing list)" "$cat_dbf")"
printf '%-34s %10s %10s %7s\n' "/FD scan vs cat BBS.DBF >/dev/null" "$(timing duplicates)" "$cat_dbf" "$(ratio "$(timing duplicates)" "$cat_dbf")"
printf '%-34s %10s %10s %7s\n' "/FD with its index rebuild" "$(timing duplicates-rebuild)" "$cat_dbf" "$(ratio "$(timing duplicates-rebuild)" "$cat_dbf")"
printf '%-34s %10s %10s %7s\n' "/FO vs cat BBS.DBF >/dev/null" "$(timing invalid)" "$cat_dbf" "$(ratio "$(timing invalid)" "$cat_dbf")"
printf '%-34s %10s %10s %7s\n' "/D of half vs cp BBS.DBF" "$purge" "$cp_dbf" "$(ratio "$purge" "$cp_dbf")"
cp_rm=$(echo "$cp_dbf $rm_dbf" | awk '{ print $1 + $2 }')
printf '%-34s %10s %10s %7s\n' "/D of half vs cp, then rm" "$purge" "$cp_rm" "$(ratio "$purge" "$cp_rm")"
printf '%-34s %10s\n' "rm of a copy of BBS.DBF" "$rm_dbf"
printf '%-34s %10s\n' "/N010 to a file (no baseline)" "$(timing local)"
