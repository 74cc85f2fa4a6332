#!/usr/bin/env bash
# Installs what is missing, builds, makes the demo library's packets and
# starts the reader on them: without arguments it lists a working copy of
# the demo sources (build/demo/sources/, made once from demo/, so that
# filing a snippet, which writes header lines into its source, never
# changes the repository's files), with arguments it takes them as they are
# (a directory and a mask).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/deps.sh"
bash "$top/scripts/build.sh" release
bash "$top/scripts/demo.sh"
export KELP="$top/build/demo"
if [ $# -eq 0 ]; then
  sources="$top/build/demo/sources"
  if [ ! -d "$sources" ]; then
    for dir in "$top"/demo/*/; do
      mkdir -p "$sources/$(basename "$dir")"
      for f in "$dir"*; do
        [ "$(basename "$f")" = TITLE ] || cp "$f" "$sources/$(basename "$dir")/"
      done
    done
  fi
  set -- "$sources/"
fi
exec "$top/build/release/bin/reader" "$@"
