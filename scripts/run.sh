#!/usr/bin/env bash
# Sets up the machine, builds everything and runs the main program VelkoPC.
#
# Its data (settings, users, cameras, logs) go to VELKO_HOME when that is set,
# else beside the program in build/bin. When that folder's velko.ini names no
# P2P platform server (and TUNNIX_PLATFORM_IP is not set), a demo set is
# started first, on loopback: the connection layer's directory, the fake
# platform server with a demo account, two simulated cameras streaming live
# (added by their camera IDs with "Add Device Manually") and an ONVIF test
# camera that answers discovery and streams from the RTSP test server (offered in the add-device dialog); VelkoPC
# then runs on a demo data folder (build/demo-home) that points at them. Every process started here is stopped by its process id when
# VelkoPC exits.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"

bash "$root/scripts/setup.sh"
BUILD_DIR="$build" bash "$root/scripts/build.sh"
bin="$build/bin"

home="${VELKO_HOME:-$bin}"
if [ -n "${TUNNIX_PLATFORM_IP:-}" ] || grep -Eq '^(host|ip)=[^[:space:]]+' "$home/velko.ini" 2>/dev/null; then
  exec "$bin/VelkoPC"
fi

pids=()
stop_demo() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_demo EXIT
trap 'exit 130' INT TERM

demo="$build/demo-home"
mkdir -p "$demo/cameras/1" "$demo/cameras/2"
dir_init="dir=127.0.0.1:47110"

"$bin/peerlink_dir" --bind 127.0.0.1 --port 47110 > "$demo/peerlink_dir.log" 2>&1 &
pids+=($!)
"$bin/fakeplatform" --config "$bin/fakeplatform-demo.conf" > "$demo/fakeplatform.log" 2>&1 &
pids+=($!)
VELKO_PEERLINK_INIT="$dir_init" "$bin/camsim" --id VELKO-CAM-0001 --dir "$demo/cameras/1" \
  --password 111 --live --camera-id DEMO001 > "$demo/camsim1.log" 2>&1 &
pids+=($!)
VELKO_PEERLINK_INIT="$dir_init" "$bin/camsim" --id VELKO-CAM-0002 --dir "$demo/cameras/2" \
  --password 222 --live --camera-id DEMO002 > "$demo/camsim2.log" 2>&1 &
pids+=($!)
"$bin/rtsp_test_server" --bind 127.0.0.1 --port 47113 > "$demo/rtsp_test_server.log" 2>&1 &
pids+=($!)
"$bin/onvif_test_device" --bind 127.0.0.1 --port 47112 --discovery-port 47111 --name demo-onvif \
  --stream-uri rtsp://127.0.0.1:47113/live/1-1 > "$demo/onvif_test_device.log" 2>&1 &
pids+=($!)
export VELKO_DISCOVERY_TARGET=127.0.0.1:47111

# The demo data folder points VelkoPC at them (its other settings are made
# by VelkoPC at first start and kept).
if ! grep -q '^ip=127.0.0.1' "$demo/velko.ini" 2>/dev/null; then
  umask 077
  cat > "$demo/velko.ini" <<INI
[Velko]
format=1

[Platform]
account=demo
password=demo-pass
ip=127.0.0.1

[Peerlink]
init=$dir_init
INI
fi

cat <<TEXT
VelkoPC demo set (all on this computer, stopped when VelkoPC exits):
  login:     admin with the user store's initial password (platform/login/user_local.h)
  platform:  account demo / demo-pass (fakeplatform)
  cameras:   add them with the add-device button (below the device list):
             "Add Device Manually": camera ID DEMO001, password 111
                                    camera ID DEMO002, password 222   (simulated by camsim)
             the table offers an ONVIF test camera found by discovery (its stream
             comes from the RTSP test server)
  data:      $demo
TEXT
VELKO_HOME="$demo" "$bin/VelkoPC"
