#!/usr/bin/env bash
# Converts marked camera recordings whose stamps jitter (or whose clock
# steps) and reads each MP4 file back with ffprobe: clock steps found,
# silence filled in and sound left out (the converter's report), sound
# against pictures at the markers and the file's length.
#   present/recordings/tools/jitter_table.sh BUILD_DIR [SECONDS] [SEEDS] [ROW-PATTERN]
# Each row: a name and the options of velko_make_camera_recording.
# CONVERTER (a velko_convert_stream_file of another build) converts
# instead, to set the rows of two builds side by side.
set -euo pipefail
build=${1:?build directory}
seconds=${2:-600}
seeds=${3:-"1 2"}
only=${4:-.}
convert=${CONVERTER:-$build/bin/velko_convert_stream_file}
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
  "share30pct-20ms|--jitter 20000 --sound-jitter 20000 --jitter-share 0.3"
  "share30pct-20ms-sound|--sound-jitter 20000 --jitter-share 0.3"
  "alternate-12ms-1B|--jitter 12000 --jitter-alternates --bframes 1"
  "alternate-12ms-2B|--jitter 12000 --jitter-alternates --bframes 2"
  "even-then-15ms|--jitter 15000 --sound-jitter 15000 --jitter-from $((seconds / 2))"
  "bursts-35ms|--bursts 5:0.2:35000"
  "wander-20ms-10s|--wander 20000:10"
  "jitter-25ms|--jitter 25000 --sound-jitter 25000"
  "jitter-30ms|--jitter 30000 --sound-jitter 30000"
  "jitter-40ms|--jitter 40000 --sound-jitter 40000"
  "clock-1pct-fast|--audio-clock 1.01"
  "clock-1pct-slow|--audio-clock 0.99"
  "steps-on-15ms|--jitter 15000 --sound-jitter 15000 --step 3:-0.03 --step 7:-0.08 --step 11:0.03 --step 15:0.2"
  "plateau-20ms-0.6s|--bursts 4:0.6:20000"
  "plateau-20ms-0.6s-2B|--bursts 4:0.6:20000 --bframes 2"
  "plateau-25ms-0.4s|--bursts 4:0.4:25000"
  "wander-20ms-3.5s|--wander 20000:3.5"
  "wander-20ms-5s|--wander 20000:5"
  "wander-20ms-7s|--wander 20000:7"
  "wander-20ms-14s|--wander 20000:14"
  "wander-10ms-3.5s|--wander 10000:3.5"
  "decode-order-1B|--bframes 1 --decode-order-stamps"
  "decode-order-2B|--bframes 2 --decode-order-stamps"
  "decode-order-3B|--bframes 3 --decode-order-stamps"
)
for row in "${rows[@]}"; do
  name=${row%%|*}
  [[ $name =~ $only ]] || continue
  opts=${row#*|}
  for seed in $seeds; do
    # shellcheck disable=SC2086
    "$build/bin/velko_make_camera_recording" "$work/rec.stream" --size 160x96 --seconds "$seconds" --gop 50 \
      --detail 20 $opts --jitter-seed "$seed" "${markers[@]}" > /dev/null
    rm -f "$work/rec.mp4"
    summary=$("$convert" "$work/rec.stream" "$work/rec.mp4" 2> /dev/null | grep '^pictures ' || true)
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
