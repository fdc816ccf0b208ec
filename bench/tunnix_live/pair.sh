#!/usr/bin/env bash
# Runs the same rows of two or more builds side by side, row by row (the
# builds' runs of a row start together, each in its own network namespace),
# so that every figure of the one has the others' beside it at the same
# machine load:
#   bash bench/tunnix_live/pair.sh BIN_A OUT_A BIN_B OUT_B [BIN OUT ...] -- ROW/SEED/CLIP...
# TUNNIX_LIVE_LOSS_STREAMS and _SECONDS pass through (see rows.sh); a row
# written ROW/SEED/CLIP@N runs with N streams. Summarise with table.py.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bins=(); outs=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do bins+=("$1"); outs+=("$2"); shift 2; done
shift
for item in "$@"; do
  row="${item%@*}"
  streams="${TUNNIX_LIVE_LOSS_STREAMS:-4}"
  [ "$row" != "$item" ] && streams="${item#*@}"
  pids=()
  for i in "${!bins[@]}"; do
    TUNNIX_LIVE_LOSS_STREAMS="$streams" bash "$here/rows.sh" "${bins[$i]}" "${outs[$i]}" "$row" &
    pids+=($!)
  done
  wait "${pids[@]}"
done
