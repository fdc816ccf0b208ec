#!/usr/bin/env bash
# The long run: VelkoPC showing 25 live camsim cameras for 10 minutes with
# 5 % packet loss on the P2P path, four of them recorded by hand; prints
# VelkoPC's CPU, memory, threads, the pictures shown per second per cell and
# the recordings' gaps, beside the live wall benchmark's CPU for the same
# streams. Not part of the tests.
#
#   bash bench/longrun/run.sh [--minutes N] [--out FOLDER] [--no-build] [--no-wall-bench]
#                             [--wall-min-shown F] [longrun.py options]
#
# Builds the ordinary build (${BUILD_DIR:-build}) with the benchmarks, so that
# VelkoPC and live_wall_bench are compiled alike,
# starts a private Xvfb (1920x1080) unless --display is kept with DISPLAY set,
# runs live_wall_bench's LiveWall/25 first (alone, so the two do not share the
# machine; it must show at least F of the pictures sent, default 0.9, or the
# script stops there), then bench/longrun/longrun.py. Everything goes to FOLDER (default
# build/longrun): the processes' logs, samples.csv, report.txt.
#
# One cell of a clip of camsim's clip set, recorded and judged by decoding:
#   BUILD_DIR=$PWD/build bash bench/longrun/run.sh --no-build --no-wall-bench --cells 1 --record 1 \
#     --layout 4 --clip 1080p-vbr-mtu --loss 0.05 --minutes 3 --settle-s 20 --freeze-hz 5 --out build/lr-clip
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BUILD_DIR:-$root/build}"
out="" build_it=1 wall=1 keep_display=0 wall_min_shown=0.9
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --out) out="$2"; shift 2 ;;
    --no-build) build_it=0; shift ;;
    --no-wall-bench) wall=0; shift ;;
    --display) keep_display=1; shift ;;
    --wall-min-shown) wall_min_shown="$2"; shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
out="${out:-$build/longrun}"

if [ "$build_it" = 1 ]; then
  bash "$root/scripts/setup.sh"
  BUILD_DIR="$build" bash "$root/scripts/build.sh" -DVELKO_BUILD_BENCH=ON
fi
bin="$build/bin"
for t in VelkoPC camsim fakeplatform peerlink_dir longrun_prepare longrun_records longrun_clip drive-plugins/generic/libvelko_drive.so; do
  [ -e "$bin/$t" ] || { echo "missing $bin/$t (build with -DVELKO_BUILD_BENCH=ON)" >&2; exit 1; }
done

. "$root/scripts/xvfb.sh"
if [ "$keep_display" = 0 ] || [ -z "${DISPLAY:-}" ]; then
  unset DISPLAY
  start_private_xvfb 140 180 1920x1080x24
fi
[ -n "${DISPLAY:-}" ] || { echo "no X display for VelkoPC" >&2; exit 1; }

mkdir -p "$out"
wall_args=()
if [ "$wall" = 1 ] && [ -x "$bin/live_wall_bench" ]; then
  echo "=== live_wall_bench LiveWall/25 (the same streams, for the CPU comparison)"
  if ! "$bin/live_wall_bench" --benchmark_filter='LiveWall/25' --min_shown="$wall_min_shown" \
      --benchmark_out="$out/../longrun-live_wall.json" --benchmark_out_format=json; then
    echo "live_wall_bench failed its own check: no long run on a machine that cannot show the wall" >&2
    exit 1
  fi
  wall_args=(--wall-json "$out/../longrun-live_wall.json")
fi
echo "=== long run"
python3 "$root/bench/longrun/longrun.py" --bin "$bin" --out "$out" "${wall_args[@]}" "${args[@]}"
