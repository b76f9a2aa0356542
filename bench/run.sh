#!/bin/sh
# Runs every benchmark script bench/*.sh with the build folder, but this one,
# rm_time.sh (a helper the others call with a file) and compare.sh (which
# takes two builds).
set -e
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
for script in "$here"/*.sh; do
  case "$(basename "$script")" in run.sh | rm_time.sh | compare.sh) continue ;; esac
  echo "== $(basename "$script")"
  sh "$script" "$build"
done
