#!/usr/bin/env bash
# Sets up the machine, builds everything and runs the main job.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"

bash "$root/scripts/setup.sh"
BUILD_DIR="$build" bash "$root/scripts/build.sh"

# Until the main program's window lands (VelkoPC only starts up and ends for
# now), run the P2P library demo.
exec "$build/bin/tunnix_demo" "$@"
