#!/usr/bin/env bash
# Sets up the machine, builds everything and runs the main job.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"

bash "$root/scripts/setup.sh"
BUILD_DIR="$build" bash "$root/scripts/build.sh"

# The main program. Its data (settings, users, cameras, logs) go to
# VELKO_HOME when that is set, else beside the program in build/bin.
exec "$build/bin/VelkoPC"
