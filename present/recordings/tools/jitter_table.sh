#!/usr/bin/env bash
# Converts marked camera recordings whose stamps jitter (or whose clock
# steps) and reads each MP4 file back with ffprobe: clock steps found,
# silence filled in and sound left out (the converter's report), sound
# against pictures at the markers and the file's length.
#   present/recordings/tools/jitter_table.sh BUILD_DIR [SECONDS] [SEEDS]
# Each row: a name and the options of velko_make_camera_recording.
set -euo pipefail
build=${1:?build directory}
seconds=${2:-600}
seeds=${3:-"1 2"}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
markers=()
for ((m = 1; m < seconds; m += 2)); do markers+=(--marker "$m"); done
rows=(
  "jitter-5ms|--jitter 5000 --sound-jitter 5000"
  "jitter-10ms|--jitter 10000 --sound-jitter 10000"
  "jitter-15ms|--jitter 15000 --sound-jitter 15000"
  "jitter-20ms|--jitter 20000 --sound-jitter 20000"
  "sound-only-15ms|--sound-jitter 15000"
  "jitter-10ms-2B|--jitter 10000 --sound-jitter 10000 --bframes 2"
  "step-back-30ms|--jump 3:-0.03"
  "step-fwd-30ms|--jump 3:0.03"
  "ntp-50ms|--ntp 10:0.05:2026"
)
for row in "${rows[@]}"; do
  name=${row%%|*}
  opts=${row#*|}
  for seed in $seeds; do
    # shellcheck disable=SC2086
    "$build/bin/velko_make_camera_recording" "$work/rec.stream" --size 160x96 --seconds "$seconds" --gop 50 \
      --detail 20 $opts --jitter-seed "$seed" "${markers[@]}" > /dev/null
    rm -f "$work/rec.mp4"
    summary=$("$build/bin/velko_convert_stream_file" "$work/rec.stream" "$work/rec.mp4" 2> /dev/null | grep '^pictures ' || true)
    # Silence filled into holes (not the stretch before sound that begins
    # after the pictures).
    silence=$(sed -n 's/.*silence \([0-9]*\), of it \([0-9]*\) before.*/\1 - \2/p' <<< "$summary")
    [ -n "$silence" ] || silence=$(sed -n 's/.*silence \([0-9]*\).*/\1/p' <<< "$summary")
    cut=$(sed -n 's/.*left out \([0-9]*\).*/\1/p' <<< "$summary")
    steps=$(sed -n 's/.*clock steps \([0-9]*\).*/\1/p' <<< "$summary")
    probe=$(python3 "$here/av_markers.py" "$work/rec.mp4")
    printf '%-18s seed %s: steps %s, silence %.3f s, cut %.3f s; %s\n' "$name" "$seed" "$steps" \
      "$(echo "($silence) / 8000" | bc -l)" "$(echo "$cut / 8000" | bc -l)" "$probe"
  done
done
