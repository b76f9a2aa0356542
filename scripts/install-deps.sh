#!/bin/sh
# Installs the Debian packages that building and testing need, when they are
# missing: as root with apt-get (one update, then one install); otherwise it
# names the packages to install.  With the argument "build" only those that
# building the program needs (make demo, make install); with "windows" those
# of the Windows cross build (make windows), with "windows-test" also those
# of its tests under Wine (make test-windows).
missing=""
need() { # need PACKAGE TEST...
  pkg=$1; shift
  if ! "$@" >/dev/null 2>&1; then missing="$missing $pkg"; fi
}
need cmake command -v cmake
need g++ command -v g++
need make command -v make
case "${1:-}" in
  windows | windows-test)
    need g++-mingw-w64-x86-64 command -v x86_64-w64-mingw32-g++-posix
    ;;
esac
if [ "${1:-}" = windows-test ]; then
  need wine64 test -x /usr/lib/wine/wine64
  need libgtest-dev test -f /usr/src/googletest/CMakeLists.txt
fi
if [ "${1:-}" != build ] && [ "${1:-}" != windows ] && [ "${1:-}" != windows-test ]; then
  need libgtest-dev test -f /usr/include/gtest/gtest.h
  need python3-dbfread /usr/bin/python3 -c 'import dbfread'
  need libdbd-xbase-perl command -v index_dump
  need perl command -v perl
  need tmux command -v tmux
fi
[ -z "$missing" ] && exit 0
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "Installing:$missing"
  DEBIAN_FRONTEND=noninteractive apt-get update -qq >/dev/null &&
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >/dev/null || {
    echo "apt-get install$missing failed" >&2; exit 1; }
else
  echo "Please install these Debian packages:$missing" >&2
  exit 1
fi
