#!/bin/sh
# Runs every benchmark script bench/*.sh (but this one) with the build folder.
set -e
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
for script in "$here"/*.sh; do
  [ "$(basename "$script")" = run.sh ] && continue
  echo "== $(basename "$script")"
  sh "$script" "$build"
done
