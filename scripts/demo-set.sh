#!/usr/bin/env bash
# The demo set on loopback: the connection layer's directory, the fake
# platform server with the demo account, two simulated cameras streaming live
# (DEMO001 / 111, DEMO002 / 222), the RTSP test server and an ONVIF test
# camera that streams from it and answers discovery. The ONVIF camera answers
# under one endpoint for the folder (kept in FOLDER/onvif-endpoint), so that a
# camera added once is found under the same camera ID after a restart.
#
#   demo-set.sh start --dir FOLDER [--base PORT] [--platform-ports keep] [--free-ports] [--bin DIR] [--home HOME]
#   demo-set.sh stop --dir FOLDER
#
# Ports from --base (default 47110): the directory on BASE, discovery on
# BASE+1, the ONVIF camera on BASE+2, the RTSP server on BASE+3, the fake
# platform's locator, device locator, platform server, log and feature
# services on BASE+4 ... BASE+8 ("--platform-ports keep": the ports of its
# demo config, 8812, 8811, 8810, 8845, 8846). Before it starts anything it
# looks whether another program holds one of them: then it stops, naming the
# port and what holds it, or, with --free-ports, takes a free port for each
# one that is held and says which. A port can still be taken between that look
# and the start (a connection's passing port, which the look does not see):
# with --free-ports a process that listens and ends at its start is started
# again on a free port (twice at most), and the set says which. "start"
# returns once every process said it is ready (or fails, naming the one that
# did not, and the port and its holder when a process could not take its port,
# and stops the others). It
# writes into FOLDER: each process's log and NAME.pid, demo.pids (their
# process ids, which "stop" ends), demo.ports (a "name port" line for each
# service) and demo.env (the variables VelkoPC needs: VELKO_DISCOVERY_TARGET,
# TUNNIX_LOCATOR_PORT, VELKO_PEERLINK_INIT). With --home, HOME/velko.ini
# points VelkoPC at the set, unless it already names a platform server.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

# usage [STATUS]: the usage line, on standard output for --help (status 0),
# else on standard error.
usage() {
  local status="${1:-2}"
  local text="usage: $0 start --dir FOLDER [--base PORT] [--platform-ports keep] [--free-ports] [--bin DIR] [--home HOME] | stop --dir FOLDER"
  if [ "$status" = 0 ]; then echo "$text"; else echo "$text" >&2; fi
  exit "$status"
}
[ $# -ge 1 ] || usage
case "$1" in -h|--help) usage 0 ;; esac
action="$1"; shift
folder="" base=47110 keep_platform=0 free_ports=0 bin="${BUILD_DIR:-$root/build}/bin" home=""
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) folder="$2"; shift 2 ;;
    --base) base="$2"; shift 2 ;;
    --platform-ports) [ "$2" = keep ] || usage; keep_platform=1; shift 2 ;;
    --free-ports) free_ports=1; shift ;;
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
rm -f "$folder/demo.ports" "$folder/demo.env"

# port_holder PORT: what holds PORT on this computer (a TCP listener or a UDP
# socket on any address), as "NAME (pid N)"; nothing when the port is free.
port_holder() {
  local line
  line="$(ss -Hltnp "sport = :$1" 2>/dev/null; ss -Hunap "sport = :$1" 2>/dev/null)"
  [ -n "$line" ] || return 0
  if [[ "$line" =~ users:\(\(\"([^\"]+)\",pid=([0-9]+) ]]; then
    echo "${BASH_REMATCH[1]} (pid ${BASH_REMATCH[2]})"
  else
    echo "a program of another user"
  fi
}

# The set's services and their ports: "name port what" each.
services=(directory discovery onvif rtsp locator device-locator platform log feature)
declare -A port what
what=([directory]="the connection layer's directory" [discovery]="the ONVIF camera's discovery"
      [onvif]="the ONVIF camera" [rtsp]="the RTSP test server" [locator]="the platform's locator"
      [device-locator]="the platform's device locator" [platform]="the platform server"
      [log]="the platform's log service" [feature]="the platform's feature server")
port=([directory]=$base [discovery]=$((base + 1)) [onvif]=$((base + 2)) [rtsp]=$((base + 3)))
if [ "$keep_platform" = 1 ]; then
  port+=([locator]=8812 [device-locator]=8811 [platform]=8810 [log]=8845 [feature]=8846)
else
  port+=([locator]=$((base + 4)) [device-locator]=$((base + 5)) [platform]=$((base + 6)) [log]=$((base + 7))
         [feature]=$((base + 8)))
fi

# next_spare: the next port from BASE+10 on that is neither the set's nor held
# by another program, in $spare.
spare=$((base + 10))
next_spare() {
  local taken=" ${port[*]} "
  while [ $spare -lt 65535 ] && { [[ "$taken" == *" $spare "* ]] || [ -n "$(port_holder $spare)" ]; }; do
    spare=$((spare + 1))
  done
  [ $spare -lt 65535 ] || { echo "demo set: no free port for ${what[$1]}" >&2; exit 1; }
}

# A port another program holds: stop here naming it, or (--free-ports) take
# the next free one from BASE+10 on.
for name in "${services[@]}"; do
  holder="$(port_holder "${port[$name]}")"
  [ -n "$holder" ] || continue
  if [ "$free_ports" = 0 ]; then
    echo "demo set: port ${port[$name]} (${what[$name]}) is held by $holder; free it, or start the set" \
         "with --free-ports" >&2
    exit 1
  fi
  next_spare "$name"
  echo "demo set: port ${port[$name]} (${what[$name]}) is held by $holder; using port $spare instead"
  port[$name]=$spare
done

# launch NAME COMMAND...: runs it in the background, its output in NAME.log.
launch() {
  local name="$1"; shift
  "$@" > "$folder/$name.log" 2>&1 &
  echo $! >> "$folder/demo.pids"
  echo $! > "$folder/$name.pid"
}

# The services each process listens for.
declare -A serves=([peerlink_dir]="directory" [fakeplatform]="locator device-locator platform log feature"
                   [rtsp_test_server]="rtsp" [onvif_test_device]="onvif discovery")

# start_set: starts every process and waits until each says it serves. Returns
# 0 when all do, 1 when one did not (the set is stopped, the reason said), and
# 2 when a process that listens ended early ($early names it; the set is
# stopped): another program may have taken its port after the look above,
# since ports in the kernel's range of passing ports come and go.
start_set() {
  : > "$folder/demo.pids"
  for name in "${services[@]}"; do echo "$name ${port[$name]}"; done > "$folder/demo.ports"
  local dir_init="dir=127.0.0.1:${port[directory]}"
  launch peerlink_dir "$bin/peerlink_dir" --bind 127.0.0.1 --port "${port[directory]}"
  launch fakeplatform "$bin/fakeplatform" --config "$bin/fakeplatform-demo.conf" \
    --locator-port "${port[locator]}" --device-locator-port "${port[device-locator]}" \
    --platform-port "${port[platform]}" --log-port "${port[log]}" --feature-port "${port[feature]}"
  # The cameras' stream descriptions announce the rate their clips have. The
  # first camera's recordings last 12 s and are sent at their own pace, as a
  # camera plays them back. Like many cameras, neither echoes a command's
  # sequence number in its answer.
  VELKO_PEERLINK_INIT="$dir_init" launch camsim1 "$bin/camsim" --id VELKO-CAM-0001 --dir "$folder/cameras/1" \
    --password 111 --live --camera-id DEMO001 --seconds 12 --pace-us-per-s 1000000 --no-echo
  VELKO_PEERLINK_INIT="$dir_init" launch camsim2 "$bin/camsim" --id VELKO-CAM-0002 --dir "$folder/cameras/2" \
    --password 222 --live --camera-id DEMO002 --no-echo
  launch rtsp_test_server "$bin/rtsp_test_server" --bind 127.0.0.1 --port "${port[rtsp]}"
  local endpoint_file="$folder/onvif-endpoint"
  if ! grep -Eq '^urn:uuid:[0-9a-f-]{36}$' "$endpoint_file" 2>/dev/null; then
    echo "urn:uuid:$(cat /proc/sys/kernel/random/uuid)" > "$endpoint_file"
  fi
  launch onvif_test_device "$bin/onvif_test_device" --bind 127.0.0.1 --port "${port[onvif]}" \
    --discovery-port "${port[discovery]}" --name demo-onvif \
    --stream-uri "rtsp://127.0.0.1:${port[rtsp]}/live/1-1" --endpoint "$(cat "$endpoint_file")"

  # Every process says when it serves; a busy machine may take a while.
  local ready=(peerlink_dir:"peerlink directory on" fakeplatform:"fakeplatform ready" camsim1:"camsim ready"
               camsim2:"camsim ready" rtsp_test_server:"RTSP_TEST_SERVER port="
               onvif_test_device:"ONVIF_TEST_DEVICE port=")
  local deadline=$((SECONDS + ${DEMO_SET_READY_SECONDS:-180})) entry name text pid ended
  for entry in "${ready[@]}"; do
    name="${entry%%:*}" text="${entry#*:}"
    until grep -q "$text" "$folder/$name.log" 2>/dev/null; do
      for ended in "${ready[@]%%:*}"; do
        pid="$(cat "$folder/$ended.pid" 2>/dev/null || true)"
        [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null || continue
        if [ "$free_ports" = 1 ] && [ -n "${serves[$ended]:-}" ] && [ "$attempt" -lt 3 ]; then
          early="$ended"
          stop_set
          return 2
        fi
        echo "demo set: a process ended early (see the logs in $folder):" >&2
        tail -n 5 "$folder"/*.log >&2 || true
        # Another program may have taken a port since the look above.
        local ours=" $(tr '\n' ' ' < "$folder/demo.pids")" service holder holder_pid
        for service in "${services[@]}"; do
          holder="$(port_holder "${port[$service]}")"
          holder_pid="${holder##*pid }"
          if [ -n "$holder" ] && [[ "$ours" != *" ${holder_pid%)} "* ]]; then
            echo "demo set: port ${port[$service]} (${what[$service]}) is held by $holder" >&2
          fi
        done
        stop_set
        return 1
      done
      if [ $SECONDS -ge $deadline ]; then
        echo "demo set: $name did not become ready (see $folder/$name.log)" >&2
        stop_set
        return 1
      fi
      sleep 0.2
    done
  done
  return 0
}

# With --free-ports, a process that could not keep its port is started again
# on a free one (twice at most); its log of the failed start is kept.
attempt=1
while true; do
  rc=0
  start_set || rc=$?
  [ $rc -eq 0 ] && break
  [ $rc -eq 2 ] || exit 1
  mv -f "$folder/$early.log" "$folder/$early.failed.log"
  for name in ${serves[$early]}; do
    next_spare "$name"
    echo "demo set: ${what[$name]} ended at its start on port ${port[$name]} (see $folder/$early.failed.log);" \
         "using port $spare instead"
    port[$name]=$spare
  done
  attempt=$((attempt + 1))
done
dir_init="dir=127.0.0.1:${port[directory]}"

{
  echo "VELKO_DISCOVERY_TARGET=127.0.0.1:${port[discovery]}"
  echo "TUNNIX_LOCATOR_PORT=${port[locator]}"
  echo "VELKO_PEERLINK_INIT=$dir_init"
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
