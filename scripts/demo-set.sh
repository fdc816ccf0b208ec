#!/usr/bin/env bash
# The demo set on loopback: the connection layer's directory, the fake
# platform server with the demo account, two simulated cameras streaming live
# (DEMO001 / 111, DEMO002 / 222), the RTSP test server and an ONVIF test
# camera that streams from it and answers discovery. The ONVIF camera answers
# under one endpoint for the folder (kept in FOLDER/onvif-endpoint), so that a
# camera added once is found under the same camera ID after a restart.
#
#   demo-set.sh start --dir FOLDER [--base PORT] [--platform-ports keep] [--bin DIR] [--home HOME]
#   demo-set.sh stop --dir FOLDER
#
# Ports from --base (default 47110): the directory on BASE, discovery on
# BASE+1, the ONVIF camera on BASE+2, the RTSP server on BASE+3, the fake
# platform's locator, device locator, platform server, log and feature
# services on BASE+4 ... BASE+8 ("--platform-ports keep": the ports of its
# demo config, 8812, 8811, 8810, 8845, 8846). "start" returns once every
# process said it is ready (or fails, naming the one that did not, and stops
# the others). It writes into FOLDER: each process's log and NAME.pid, demo.pids (their
# process ids, which "stop" ends) and demo.env (the variables VelkoPC needs:
# VELKO_DISCOVERY_TARGET, TUNNIX_LOCATOR_PORT). With --home, HOME/velko.ini
# points VelkoPC at the set, unless it already names a platform server.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

usage() { echo "usage: $0 start --dir FOLDER [--base PORT] [--platform-ports keep] [--bin DIR] [--home HOME] | stop --dir FOLDER" >&2; exit 2; }
[ $# -ge 1 ] || usage
action="$1"; shift
folder="" base=47110 keep_platform=0 bin="${BUILD_DIR:-$root/build}/bin" home=""
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) folder="$2"; shift 2 ;;
    --base) base="$2"; shift 2 ;;
    --platform-ports) [ "$2" = keep ] || usage; keep_platform=1; shift 2 ;;
    --bin) bin="$2"; shift 2 ;;
    --home) home="$2"; shift 2 ;;
    *) usage ;;
  esac
done
[ -n "$folder" ] || usage

stop_set() {
  local pids_file="$folder/demo.pids" pid
  [ -f "$pids_file" ] || return 0
  while read -r pid; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  done < "$pids_file"
  # Not our children when started by an earlier call: wait for them by id.
  for _ in $(seq 1 100); do
    local alive=0
    while read -r pid; do
      [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && alive=1
    done < "$pids_file"
    [ "$alive" = 0 ] && break
    sleep 0.1
  done
  while read -r pid; do
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null || true
  done < "$pids_file"
  rm -f "$pids_file" "$folder"/*.pid
}

if [ "$action" = stop ]; then
  stop_set
  exit 0
fi
[ "$action" = start ] || usage

mkdir -p "$folder/cameras/1" "$folder/cameras/2"
folder="$(cd "$folder" && pwd)"
: > "$folder/demo.pids"
dir_port=$base
discovery_port=$((base + 1))
onvif_port=$((base + 2))
rtsp_port=$((base + 3))
dir_init="dir=127.0.0.1:$dir_port"
platform_args=()
locator_port=8812
if [ "$keep_platform" = 0 ]; then
  locator_port=$((base + 4))
  platform_args=(--locator-port "$locator_port" --device-locator-port $((base + 5)) --platform-port $((base + 6))
                 --log-port $((base + 7)) --feature-port $((base + 8)))
fi

# launch NAME COMMAND...: runs it in the background, its output in NAME.log.
launch() {
  local name="$1"; shift
  "$@" > "$folder/$name.log" 2>&1 &
  echo $! >> "$folder/demo.pids"
  echo $! > "$folder/$name.pid"
}
launch peerlink_dir "$bin/peerlink_dir" --bind 127.0.0.1 --port "$dir_port"
launch fakeplatform "$bin/fakeplatform" --config "$bin/fakeplatform-demo.conf" "${platform_args[@]}"
# The cameras' stream descriptions announce the rate their clips have. The
# first camera's recordings last 12 s and are sent at their own pace, as a
# camera plays them back. Like many cameras, neither echoes a command's
# sequence number in its answer.
VELKO_PEERLINK_INIT="$dir_init" launch camsim1 "$bin/camsim" --id VELKO-CAM-0001 --dir "$folder/cameras/1" \
  --password 111 --live --camera-id DEMO001 --seconds 12 --pace-us-per-s 1000000 --no-echo
VELKO_PEERLINK_INIT="$dir_init" launch camsim2 "$bin/camsim" --id VELKO-CAM-0002 --dir "$folder/cameras/2" \
  --password 222 --live --camera-id DEMO002 --no-echo
launch rtsp_test_server "$bin/rtsp_test_server" --bind 127.0.0.1 --port "$rtsp_port"
endpoint_file="$folder/onvif-endpoint"
if ! grep -Eq '^urn:uuid:[0-9a-f-]{36}$' "$endpoint_file" 2>/dev/null; then
  echo "urn:uuid:$(cat /proc/sys/kernel/random/uuid)" > "$endpoint_file"
fi
launch onvif_test_device "$bin/onvif_test_device" --bind 127.0.0.1 --port "$onvif_port" \
  --discovery-port "$discovery_port" --name demo-onvif --stream-uri "rtsp://127.0.0.1:$rtsp_port/live/1-1" \
  --endpoint "$(cat "$endpoint_file")"

# Every process says when it serves; a busy machine may take a while.
ready=(peerlink_dir:"peerlink directory on" fakeplatform:"fakeplatform ready" camsim1:"camsim ready"
       camsim2:"camsim ready" rtsp_test_server:"RTSP_TEST_SERVER port=" onvif_test_device:"ONVIF_TEST_DEVICE port=")
deadline=$((SECONDS + ${DEMO_SET_READY_SECONDS:-180}))
for entry in "${ready[@]}"; do
  name="${entry%%:*}" text="${entry#*:}"
  until grep -q "$text" "$folder/$name.log" 2>/dev/null; do
    for pid in $(cat "$folder/demo.pids"); do
      if ! kill -0 "$pid" 2>/dev/null; then
        echo "demo set: a process ended early (see the logs in $folder):" >&2
        tail -n 5 "$folder"/*.log >&2 || true
        stop_set
        exit 1
      fi
    done
    if [ $SECONDS -ge $deadline ]; then
      echo "demo set: $name did not become ready (see $folder/$name.log)" >&2
      stop_set
      exit 1
    fi
    sleep 0.2
  done
done

{
  echo "VELKO_DISCOVERY_TARGET=127.0.0.1:$discovery_port"
  echo "TUNNIX_LOCATOR_PORT=$locator_port"
} > "$folder/demo.env"

# The demo data folder points VelkoPC at the set (its other settings are
# made by VelkoPC at first start and kept).
if [ -n "$home" ]; then
  mkdir -p "$home"
  if ! grep -Eq '^(host|ip)=[^[:space:]]+' "$home/velko.ini" 2>/dev/null; then
    (
      umask 077
      cat > "$home/velko.ini" <<INI
[Velko]
format=1

[Platform]
account=demo
password=demo-pass
ip=127.0.0.1

[Peerlink]
init=$dir_init
INI
    )
  fi
fi
