#!/usr/bin/env bash
# Runs rows of tunnix_live_bench's loss table one after another in a network
# namespace of their own (shaped.sh) and keeps each row's summary lines:
#   bash bench/tunnix_live/rows.sh BIN OUT.txt ROW/SEED/CLIP...
# (for example 8/0/0 for 30 % on camsim's clip; the rows' numbers are those of
# --benchmark_list_tests). TUNNIX_LIVE_LOSS_STREAMS and _SECONDS pass through;
# under busy.sh every row runs on the busy CPUs.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="$1"; out="$2"; shift 2
for row in "$@"; do
  echo "=== $row $(date +%T) load $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$out"
  bash "$here/shaped.sh" "$bin" --benchmark_filter="BM_LiveLoss/$row/" 2>&1 |
    grep -E '^tunnix_live (lag|loss|age|levels|resend|stall|clip|heal|broken|streams|freeze|timeline|clean levels|capture end)|^busy|links shaped|logs are kept' |
    # freezes of 0.8 s or more only (a link short of the stream shows a
    # picture every 0.3-0.4 s)
    awk '!/^tunnix_live freeze: / || $3 >= 0.8' | tee -a "$out" >/dev/null
done
