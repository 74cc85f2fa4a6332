#!/usr/bin/env bash
# Installs what is missing, builds, makes the demo library's packets and
# starts the reader on them.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/deps.sh"
bash "$top/scripts/build.sh" release
bash "$top/scripts/demo.sh"
export KELP="$top/build/demo"
exec "$top/build/release/bin/reader" "$@"
