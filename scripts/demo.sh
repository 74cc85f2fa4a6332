#!/usr/bin/env bash
# Builds the demo library's packets from demo/<packet>/ into build/demo/
# once the programs that write packets exist.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out="$top/build/demo"
mkdir -p "$out"
tool="$top/build/release/bin/kelptool"
if [ ! -x "$tool" ]; then
  echo "demo: kelptool is not built yet; the demo packets come with it."
  exit 0
fi
for dir in "$top"/demo/*/; do
  name=$(basename "$dir")
  packet="$out/${name^^}.KLP"
  title=$(cat "$dir/TITLE" 2>/dev/null || echo "$name")
  rm -f "$packet"
  files=()
  for f in "$dir"*; do
    [ "$(basename "$f")" = TITLE ] && continue
    files+=("$f")
  done
  "$tool" add "$packet" "${files[@]}" --title "$title" >/dev/null
done
echo "demo: packets in $out"
