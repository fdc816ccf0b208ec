#!/usr/bin/env bash
# Configures and builds the project into ${BUILD_DIR:-build}.
# Extra arguments go to cmake's configure step (for example -DVELKO_SANITIZE=address).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" "$@" >/dev/null
cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
