#!/usr/bin/env bash
# Runs the same rows of two builds side by side, row by row (each pair of
# rows starts together, each in its own network namespace), so that every
# figure of the one has the other's beside it at the same machine load:
#   bash bench/tunnix_live/pair.sh BIN_A OUT_A BIN_B OUT_B ROW/SEED/CLIP...
# TUNNIX_LIVE_LOSS_STREAMS and _SECONDS pass through (see rows.sh); a row
# written ROW/SEED/CLIP@N runs with N streams. Summarise with table.py.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin_a="$1"; out_a="$2"; bin_b="$3"; out_b="$4"; shift 4
for item in "$@"; do
  row="${item%@*}"
  streams="${TUNNIX_LIVE_LOSS_STREAMS:-4}"
  [ "$row" != "$item" ] && streams="${item#*@}"
  TUNNIX_LIVE_LOSS_STREAMS="$streams" bash "$here/rows.sh" "$bin_a" "$out_a" "$row" &
  a=$!
  TUNNIX_LIVE_LOSS_STREAMS="$streams" bash "$here/rows.sh" "$bin_b" "$out_b" "$row" &
  b=$!
  wait "$a" "$b"
done
