#!/bin/sh
# Runs valkr on the sample lists of examples/ in a scratch folder and shows
# what it prints, code page 437 turned into UTF-8 for the terminal.
set -e
binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
top=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/valkr-demo.XXXXXX")
# Only the lists: the notes and the generator stay behind.  -p keeps the
# files' dates, which become the import dates of their entries.
for file in "$top"/examples/*; do
  case $file in
    *.md | *.py) continue ;;
  esac
  [ -f "$file" ] && cp -p "$file" "$scratch"/
done
cd "$scratch"
lists=$(ls | sort)
if [ -z "$lists" ]; then
  echo "no sample lists in $top/examples" >&2
  exit 1
fi
echo "== valkr" $lists "/L   (in $scratch)"
# The spinner's characters, each followed by a carriage return, are left
# out: on a terminal they only overwrite one another.
"$binary" $lists /L 2>&1 | sed 's#[-/|\\]\r##g' | iconv -f CP437 -t UTF-8
