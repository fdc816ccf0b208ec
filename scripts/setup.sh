#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Idempotent: packages that are already installed are skipped.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  qtbase5-dev qttools5-dev-tools libqt5sql5-sqlite
  gsoap libgsoap-dev python3
  libmbedtls-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev ffmpeg
  libx11-dev libxext-dev libxv-dev xvfb xauth x11-utils fonts-dejavu-core
  libasound2-dev alsa-utils
  libsqlite3-dev iproute2
  libexpat1-dev
  clang libclang-rt-dev llvm
  libgstrtspserver-1.0-dev libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly gstreamer1.0-tools
  mediainfo
)

# One question to the package system for all of them (each start of
# scripts/run.sh passes here): the installed ones answer "install ok
# installed"; a package it does not know answers on stderr, and counts as
# missing.
declare -A installed=()
while IFS=' ' read -r name status; do
  [ "$status" = "install ok installed" ] && installed["${name%%:*}"]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)
missing=()
for p in "${PACKAGES[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
