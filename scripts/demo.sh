#!/bin/sh
# Runs valkr on the sample lists of examples/ in a scratch folder and shows
# the merged full list (code page 437 turned into UTF-8 for the terminal).
set -e
binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
top=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/valkr-demo.XXXXXX")
cd "$scratch"
cp "$top"/examples/* . 2>/dev/null || true
lists=$(ls | grep -v -i -E '\.(dbf|mdx|dat|md)$' || true)
echo "== valkr $lists /L   (in $scratch)"
"$binary" $lists /L 2>&1 | iconv -f CP437 -t UTF-8 | tr -d '\r'
