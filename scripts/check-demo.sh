#!/bin/sh
# make demo on a machine without the test packages: GoogleTest is hidden
# from CMake, and the demo must still build the program and show the merged
# sample lists.
set -eu
# Run from make test: the make inside is a make of its own.
unset MAKEFLAGS MFLAGS MAKELEVEL
top=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/valkr-demo-check.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
make -C "$top" --no-print-directory BUILD="$scratch/build" JOBS="${JOBS:-2}" \
  CMAKE_ARGS="-DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE" demo >"$scratch/make.log" 2>&1 || {
  cat "$scratch/make.log"; echo "FAILED: make demo needs GoogleTest" >&2; exit 1; }
grep -q "^Klaar\.$" "$scratch/make.log" || {
  cat "$scratch/make.log"; echo "FAILED: the demo did not run to its end" >&2; exit 1; }
[ ! -e "$scratch/build/tests" ] || { echo "FAILED: make demo built the tests" >&2; exit 1; }
echo "make demo built and ran the program without GoogleTest"
