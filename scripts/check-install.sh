#!/bin/sh
# make install into a staging folder (DESTDIR) under a scratch folder, with
# a build folder of its own: the program stripped and working, its manual
# page beside it; then make uninstall, which must take away exactly those
# files and leave a file that was already there.
set -eu
# Run from make test: the make inside is a make of its own.
unset MAKEFLAGS MFLAGS MAKELEVEL
top=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/valkr-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
stage=$scratch/stage
prefix=/opt/valkr
run_make() { # run_make TARGET...
  make -C "$top" --no-print-directory RELEASE_BUILD="$scratch/build" PREFIX="$prefix" \
    DESTDIR="$stage" JOBS="${JOBS:-2}" "$@" >"$scratch/make.log" 2>&1 || {
    cat "$scratch/make.log"; echo "make $* failed" >&2; exit 1; }
}
fail() { echo "FAILED: $*" >&2; exit 1; }

mkdir -p "$stage$prefix/bin"
echo "not ours" >"$stage$prefix/bin/other"
run_make install
program=$stage$prefix/bin/valkr
[ -x "$program" ] || fail "no $prefix/bin/valkr"
[ -f "$stage$prefix/share/man/man1/valkr.1" ] || fail "no manual page"
if readelf -S "$program" | grep -q -e '\.symtab' -e '\.debug_'; then fail "valkr is not stripped"; fi
"$program" /REV | grep -q "^REVISIE INFO:" || fail "the installed valkr does not run"
echo "installed: $(wc -c <"$program") bytes"

run_make uninstall
left=$(cd "$stage" && find . -type f | sort)
[ "$left" = "./opt/valkr/bin/other" ] || fail "uninstall left or took other files: $left"
echo "uninstalled: only the file that was there before is left"
