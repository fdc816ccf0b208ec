#!/usr/bin/env bash
# Runs a command on a busy machine without making the whole machine busy:
# the command (and every process it starts) and SPINNERS busy loops are
# pinned to the same CPUs, so that the command's threads wait for a core as
# on a machine whose load is about SPINNERS per CPU set (the load average
# shows the spinners). The spinners end with the command.
#   BUSY_CPUS=6,7 BUSY_SPINNERS=50 bash bench/tunnix_live/busy.sh \
#     bash bench/tunnix_live/shaped.sh build-rel/bin/tunnix_live_bench --benchmark_filter='BM_LiveLoss/8/0/0/'
set -euo pipefail
cpus="${BUSY_CPUS:-6,7}"
spinners="${BUSY_SPINNERS:-50}"
pids=()
stop() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap stop EXIT
for _ in $(seq "$spinners"); do
  taskset -c "$cpus" sh -c 'while :; do :; done' &
  pids+=($!)
done
# Let the load average see them before the command starts.
sleep "${BUSY_WARMUP:-20}"
echo "busy.sh: $spinners spinners on CPUs $cpus; load $(cut -d' ' -f1-3 /proc/loadavg)" >&2
taskset -c "$cpus" "$@"
