#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test with CTest.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"

bash "$root/scripts/setup.sh"
BUILD_DIR="$build" bash "$root/scripts/build.sh" "$@"

export QT_QPA_PLATFORM=offscreen
# Tests that need a real X window get a private Xvfb display; it is stopped
# by its process id when the tests end.
xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
if command -v Xvfb >/dev/null 2>&1; then
  # Xvfb picks a free display number itself (-displayfd) and names it once
  # it accepts clients: two test runs started at once never share a server.
  display_file="$(mktemp)"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$display_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 300); do
    grep -q . "$display_file" 2>/dev/null && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  display_number="$(head -n 1 "$display_file" | tr -dc '0-9')"
  rm -f "$display_file"
  if [ -n "$display_number" ]; then
    export DISPLAY=":$display_number"
  else
    echo "Xvfb did not start; tests that need a display skip" >&2
  fi
fi

cd "$build"
ctest --output-on-failure -j"$(nproc)" --timeout 300
