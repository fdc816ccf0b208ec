#!/usr/bin/env bash
# Makes the README's screenshots: runs the user journey (present/journey),
# which saves what the user sees at its steps into docs/images (or the folder
# given): the login dialog, the add-device dialog, the main window with a live
# wall of 4 and of 16 cells and with its alarm table, the recordings page
# playing, the download dialog, the storage settings, the operation log and
# a camera's alarm log.
#
#   bash scripts/screenshots.sh [FOLDER]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
shots="$(realpath -m "${1:-$root/docs/images}")"

bash "$root/scripts/setup.sh"
BUILD_DIR="$build" bash "$root/scripts/build.sh"
mkdir -p "$shots"
VELKO_JOURNEY_SHOTS="$shots" QT_QPA_PLATFORM=offscreen "$build/bin/velko_journey_tests"
echo "screenshots in $shots:"
ls "$shots"
