#!/usr/bin/env bash
# Sets up the machine, builds the benchmarks (Release) and runs each of them.
# A benchmark name as argument runs only that one (for example: streva_live_bench).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"

bash "$root/scripts/setup.sh"
BUILD_DIR="$build" bash "$root/scripts/build.sh" -DVELKO_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release

# The drawing benchmarks want an X display; a private Xvfb serves when none is set.
xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null 2>&1; then
  for n in $(seq 140 180); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
      xvfb_pid=$!
      for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
      export DISPLAY=":$n"
      break
    fi
  done
fi

cd "$build/bin"
for b in ./*_bench; do
  name="$(basename "$b")"
  if [ $# -gt 0 ] && [ "$name" != "$1" ]; then continue; fi
  echo "=== $name"
  "$b"
done
