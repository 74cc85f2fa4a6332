#!/usr/bin/env bash
# Installs what is missing, builds the plain and the sanitizer build, and runs
# every test in both.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/deps.sh"
jobs=$(nproc 2>/dev/null || echo 2)
status=0
for kind in release asan; do
  echo "=== $kind build"
  bash "$top/scripts/build.sh" "$kind"
  echo "=== $kind tests"
  if [ "$kind" = asan ]; then
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  fi
  (cd "$top/build/$kind" && ctest --output-on-failure -j "$jobs") || status=1
done
exit $status
