#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test with CTest.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${BUILD_DIR:-$root/build}")"

bash "$root/scripts/setup.sh"
# (a build folder that run.sh made has no tests yet: they are turned on here)
BUILD_DIR="$build" bash "$root/scripts/build.sh" -DVELKO_BUILD_TESTS=ON "$@"

export QT_QPA_PLATFORM=offscreen
# Tests that need a real X window get a private Xvfb display; it is stopped
# by its process id when the tests end.
. "$root/scripts/xvfb.sh"
start_private_xvfb 90 130 1280x1024x24

cd "$build"
ctest --output-on-failure -j"${CTEST_PARALLEL_LEVEL:-$(nproc)}" --timeout 300

# The fuzz smoke run: every fuzz target 2 s on its seeds and on the inputs
# that once found a fault; any finding fails the run. It builds the targets
# with clang in a folder of its own beside the build folder, at -O0 (half the
# compile time of -O1; a smoke run needs no speed). VELKO_CI_FUZZ=0 leaves it out.
if [ "${VELKO_CI_FUZZ:-1}" != 0 ]; then
  BUILD_DIR="$build-fuzz-smoke" VELKO_FUZZ_OPT="${VELKO_FUZZ_OPT:--O0}" bash "$root/scripts/fuzz.sh" --smoke --seconds 2
fi
