#!/usr/bin/env bash
# Builds the demo library's packets from demo/<packet>/ into build/demo/ (or
# into the directory given as the first argument) once kelptool exists;
# KELPTOOL names another kelptool than the release build's.  A packet that
# is there already is kept, with whatever the user filed into it or killed
# (remove it, or build/demo, to have it made anew).
#
# Each demo source starts with the header line the reader writes into a
# filed source, "{KELP=PACKET.KLP,author,subject,keywords}", so that the
# edit window shows it as filed in that packet; the author, subject and
# keywords are handed to kelptool as options (its own header form has no
# packet field), and the line itself is not stored.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out="${1:-$top/build/demo}"
tool="${KELPTOOL:-$top/build/release/bin/kelptool}"
if [ ! -x "$tool" ]; then
  echo "demo: kelptool is not built yet; the demo packets come with it."
  exit 0
fi
mkdir -p "$out"
trim() {
  local s="$1"
  s="${s#"${s%%[![:space:]]*}"}"
  printf '%s' "${s%"${s##*[![:space:]]}"}"
}
for dir in "$top"/demo/*/; do
  name=$(basename "$dir")
  packet="$out/${name^^}.KLP"
  title=$(cat "$dir/TITLE" 2>/dev/null || echo "$name")
  [ -e "$packet" ] && continue
  for f in "$dir"*; do
    [ "$(basename "$f")" = TITLE ] && continue
    line=$(head -n 1 "$f" | tr -d '{}\r')
    case "$line" in
      *KELP=*) ;;
      *) echo "demo: $f has no header line" >&2; exit 1 ;;
    esac
    IFS=, read -r field from subject keys <<<"${line#*KELP=}"
    if [ "$(trim "$field")" != "${name^^}.KLP" ]; then
      echo "demo: $f names the packet $(trim "$field"), not ${name^^}.KLP" >&2
      exit 1
    fi
    "$tool" add "$packet" "$f" --title "$title" --from "$(trim "$from")" \
      --subject "$(trim "$subject")" --keys "$(trim "$keys")" >/dev/null
  done
done
echo "demo: packets in $out"
