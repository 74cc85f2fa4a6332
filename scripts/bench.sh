#!/usr/bin/env bash
# bench.sh: builds the release build's benchmarks and runs them; each prints
# its ratios against a peer measured in the same run.
#   codec_bench [megabytes] [runs]: lh1 compression vs gzip -6, expansion vs lhasa
#   engine_bench: sorted entry lists vs an unsorted one (100,000 entries), adding
#   one file to a 50 MB packet vs cp (and cp + sync) of the packet
#   scale_bench [$KELP_SCALE_ARGS]: kelptool add / extract / delete of 1,000 and
#   10,000 snippets vs tar czf, lhasa -x and cp + sync; rewrites of 50 MB
#   packets of 4 and 53,000 entries; peak memory with a 512 MiB file (takes
#   minutes; KELP_SCALE_ARGS="--sizes 1000 --big-mb 64" for a quick look)
#   memo_bench: the memo editor's edits and redraws on a full 64000-byte buffer
#   with a 20000-character line vs a memmove of the buffer; its own memory
#   viewer_bench [megabytes] [runs]: the text viewer on a 200 MB text: open and
#   End vs wc -l, a search hitting near the end vs grep -c and grep -ic, and
#   its memory beyond the line index
#   update_bench: kelpupd --dir of an update of 2,000 snippets into a 58-packet
#   library of 10,000 vs kelptool add of the same files, one call per packet;
#   the packets checked byte-identical to installing one snippet at a time
#   list_bench [entries] [runs]: the message list on 65,000 entries (open sorted
#   by subject, re-sort by date, incremental search, kill of 1,000 tagged on
#   leaving) vs kelptool list; a 64,000-byte snippet into the read screen
#   grep_bench [--runs N]: the reader's grep on 58 packets of 10,000 snippets
#   made from the Free Pascal sources: a header grep vs cat of the packets, a
#   full-text grep vs kelptool cat of every entry; the same hits as kelptool
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build/release"
jobs=$(nproc 2>/dev/null || echo 2)
# A benchmark that reports a missed target exits non-zero; the others still
# run, and the script's exit status says whether any missed.
status=0
trap 'status=1' ERR
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELP_BENCH=ON >/dev/null || exit 1
cmake --build "$build" -j "$jobs" --target codec_bench engine_bench scale_bench memo_bench viewer_bench list_bench grep_bench update_bench || exit 1
echo "=== codec"
"$build/bin/codec_bench" "$@"
echo "=== engine"
"$build/bin/engine_bench"
echo "=== scale"
# shellcheck disable=SC2086
"$build/bin/scale_bench" ${KELP_SCALE_ARGS:-}
echo "=== memo editor"
"$build/bin/memo_bench"
echo "=== viewer"
"$build/bin/viewer_bench"
echo "=== update"
"$build/bin/update_bench"
echo "=== message list and read screen"
"$build/bin/list_bench"
echo "=== grep"
"$build/bin/grep_bench"
exit $status
