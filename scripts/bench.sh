#!/usr/bin/env bash
# Sets up the machine, builds the benchmarks (Release) and runs each of them.
# A benchmark name as argument runs only that one (for example: streva_live_bench).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"

bash "$root/scripts/setup.sh"
BUILD_DIR="$build" bash "$root/scripts/build.sh" -DVELKO_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release

# The drawing benchmarks want an X display; a private Xvfb serves when none is set.
. "$root/scripts/xvfb.sh"
if [ -z "${DISPLAY:-}" ]; then start_private_xvfb 140 180 1920x1080x24; fi

cd "$build/bin"
for b in ./*_bench; do
  name="$(basename "$b")"
  if [ $# -gt 0 ] && [ "$name" != "$1" ]; then continue; fi
  echo "=== $name"
  "$b"
done
