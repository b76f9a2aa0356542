#!/bin/sh
# The Windows build under Wine: its tests, then the program itself run
# beside this system's build on the same lists, step by step in two scratch
# folders, and after every step both output streams, the exit status, the
# tables and indexes and the folder's file names compared byte for byte.
# Usage: run.sh WINDOWS_BUILD_FOLDER LINUX_VALKR
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
windows_build=$(cd "$1" && pwd)
linux_valkr=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
windows_valkr=$windows_build/src/driver/valkr.exe
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=wine

# A Wine of its own, without the dialogs that offer to install Mono or
# Gecko (CI has no display and no stdin).
export WINEPREFIX="$windows_build/wine"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml="
mkdir -p "$WINEPREFIX"

failed=0

echo "== the Windows build's tests under Wine"
for test in "$windows_build"/tests/*.exe; do
  [ -f "$test" ] || continue
  if "$wine" "$test" --gtest_brief=1 > "$test.log" 2>&1; then
    echo "passed: $(basename "$test")"
  else
    cat "$test.log"
    echo "FAILED: $(basename "$test")"
    failed=1
  fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/valkr-windows.XXXXXX")
[ -n "${VALKR_KEEP_SCRATCH:-}" ] || trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/linux" "$scratch/windows"
# The same lists with the same last-write times in both folders: a list's
# date becomes the import date of its entries.
for side in linux windows; do
  for file in "$top"/examples/*; do
    case $file in
      *.md | *.py) continue ;;
    esac
    cp "$file" "$scratch/$side/"
  done
  (
    cd "$scratch/$side"
    touch -d '1997-02-01 12:00' *
    touch -d '1994-06-15 12:00' bbsl0694.lst
    touch -d '1995-03-15 12:00' bbsl0395.lst
    touch -d '1996-01-15 12:00' bbsl0196.lst amig0196.lst
    mkdir MAP
  )
done

# compare NAME: what the step left in both folders.
compare() {
  same=1
  for file in $({ (cd "$scratch/linux" && ls) && (cd "$scratch/windows" && ls); } | sort -u); do
    [ -d "$scratch/linux/$file" ] && continue
    if [ ! -e "$scratch/linux/$file" ] || [ ! -e "$scratch/windows/$file" ]; then
      echo "  $file is only in one folder"
      same=0
    elif ! cmp -s "$scratch/linux/$file" "$scratch/windows/$file"; then
      echo "  $file differs:"
      cmp "$scratch/linux/$file" "$scratch/windows/$file" | sed 's/^/    /' || true
      same=0
    fi
  done
  if [ $same = 1 ]; then
    echo "same: $1"
  else
    echo "DIFFERENT: $1"
    failed=1
  fi
}

# step ARGUMENTS...: one run of both programs, each in its folder.
step() {
  (set +e; cd "$scratch/linux" && { "$linux_valkr" "$@" > out 2> err; echo $? > status; } < /dev/null)
  (set +e; cd "$scratch/windows" && { "$wine" "$windows_valkr" "$@" > out 2> err; echo $? > status; } < /dev/null)
  compare "valkr $*"
}

# step_together ARGUMENTS...: both streams into one file (2>&1).
step_together() {
  (set +e; cd "$scratch/linux" && { "$linux_valkr" "$@" > out 2>&1; echo $? > status; } < /dev/null)
  (set +e; cd "$scratch/windows" && { "$wine" "$windows_valkr" "$@" > out 2>&1; echo $? > status; } < /dev/null)
  rm -f "$scratch/linux/err" "$scratch/windows/err"
  compare "valkr $* 2>&1"
}

echo "== valkr.exe under Wine against $(basename "$linux_valkr") on the same lists"
lists=$(cd "$scratch/linux" && ls *.lst nodelist.* | sort)
step /?
step /REV
step /L
step $lists /L
step bbsl0297.lst
step /FD
step /FO
step /N20
step /N10
step_together /L
# Lists that cannot be read, each with its cause: missing, a folder, a
# name through a file, a name too long, the program's own table.
step GEENLIJST.TXT MAP abn.lst/LIJST.TXT "$(printf '%0300d' 0).LST" BBS.DBF bbsl0694.lst
step /B010196
step /L
step /C
step /O
step /L
step /D010197
step nodelist.123 /ALLNL
step /N10
step_together /L
if [ $failed != 0 ]; then
  echo "the Windows build differs" >&2
  exit 1
fi
echo "the Windows build passes its tests and writes what this system's build writes"
