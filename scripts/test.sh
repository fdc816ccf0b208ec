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
. "$root/scripts/xvfb.sh"
start_private_xvfb 90 130 1280x1024x24

cd "$build"
ctest --output-on-failure -j"$(nproc)" --timeout 300

# The fuzz smoke run (every fuzz target a few seconds on its seeds and on the
# inputs that once found a fault; any finding fails the run) needs a clang
# build of its own, which takes longer than CI's budget on two cores without
# a compiler cache: it runs where VELKO_CI_FUZZ=1 is set.
if [ "${VELKO_CI_FUZZ:-0}" = 1 ]; then
  bash "$root/scripts/fuzz.sh" --smoke
fi
