#!/usr/bin/env bash
# Installs what is missing, builds, makes the demo library's packets and
# starts the reader on them: without arguments it lists the demo sources
# (demo/), with arguments it takes them as they are (a directory and a mask).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/deps.sh"
bash "$top/scripts/build.sh" release
bash "$top/scripts/demo.sh"
export KELP="$top/build/demo"
if [ $# -eq 0 ]; then
  set -- "$top/demo/"
fi
exec "$top/build/release/bin/reader" "$@"
