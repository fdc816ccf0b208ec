#!/usr/bin/env bash
# The demo set when one of its ports is held by another program: without
# --free-ports it starts nothing and names the port and the program that holds
# it; with --free-ports it takes a free port for the held one, says which, and
# the set serves there (demo.ports, demo.env and the directory's own line
# agree); a port taken after its look (by a connection, not a listener) makes
# the set start that process again on a free port. Every socket of the set is
# on 127.0.0.1, and so is every socket of VelkoPC logged in on the set, on
# ports the set does not hold.
#   demo_set_ports_test.sh BIN_DIR
set -uo pipefail
bin="$(cd "$1" && pwd)"
root="$(cd "$(dirname "$0")/../.." && pwd)"
script="$root/scripts/demo-set.sh"
work="$(mktemp -d)"
holder_pid="" connection_pid="" velko_pid=""
cleanup() {
  [ -n "$velko_pid" ] && kill "$velko_pid" 2>/dev/null && wait "$velko_pid" 2>/dev/null
  bash "$script" stop --dir "$work/strict" >/dev/null 2>&1
  bash "$script" stop --dir "$work/moved" >/dev/null 2>&1
  [ -n "$holder_pid" ] && kill "$holder_pid" 2>/dev/null && wait "$holder_pid" 2>/dev/null
  [ -n "$connection_pid" ] && kill "$connection_pid" 2>/dev/null && wait "$connection_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# wait_for FILE TEXT: polls until FILE holds TEXT (a hang guard of 2 minutes).
wait_for() {
  local deadline=$((SECONDS + 120))
  until grep -q "$2" "$1" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}

# Another program on a port the set would use as its directory port. The base
# lies below the kernel's range of passing ports, so that no connection of
# another test takes one of the set's ports by chance, and below the journey
# test's ports (20000 on).
low="$(cut -f1 /proc/sys/net/ipv4/ip_local_port_range)"
top=$(( low < 20000 && low > 11100 ? low - 100 : 20000 - 100 ))
held=""
for _ in $(seq 1 20); do
  try=$(( 10000 + RANDOM % (top - 10000) ))
  "$bin/peerlink_dir" --bind 127.0.0.1 --port "$try" > "$work/holder.log" 2>&1 &
  holder_pid=$!
  for _ in $(seq 1 300); do
    grep -q "peerlink directory on" "$work/holder.log" 2>/dev/null && break
    kill -0 "$holder_pid" 2>/dev/null || break
    sleep 0.1
  done
  if grep -qx "peerlink directory on 127.0.0.1:$try" "$work/holder.log"; then held=$try; break; fi
  kill "$holder_pid" 2>/dev/null; wait "$holder_pid" 2>/dev/null; holder_pid=""
done
[ -n "$held" ] || { echo "FAIL: the holder did not start: $(cat "$work/holder.log")"; exit 1; }

# Without --free-ports: a clear failure that names the port and its holder,
# and no process of the set left running.
bash "$script" start --dir "$work/strict" --base "$held" --bin "$bin" > "$work/strict.out" 2>&1
rc=$?
[ $rc -ne 0 ] || fail "the set started although port $held is held"
grep -q "port $held (the connection layer's directory) is held by peerlink_dir (pid $holder_pid)" "$work/strict.out" ||
  fail "the failure does not name port $held and its holder: $(cat "$work/strict.out")"
if [ -s "$work/strict/demo.pids" ]; then
  fail "processes were started: $(tr '\n' ' ' < "$work/strict/demo.pids")"
fi

# With --free-ports: the directory moves to a free port, the set says so and
# serves there. A connection of another program holds the RTSP server's port
# too; it listens on nothing, so the look before the start does not see it and
# the server cannot take its port: the set starts it again on a free one.
rtsp_held=$((held + 3))
python3 -c '
import socket, sys, time
server = socket.socket(); server.bind(("127.0.0.1", 0)); server.listen(1)
client = socket.socket(); client.bind(("127.0.0.1", int(sys.argv[1])))
client.connect(server.getsockname()); accepted = server.accept()
print("held", flush=True); time.sleep(600)
' "$rtsp_held" > "$work/connection.log" 2>&1 &
connection_pid=$!
wait_for "$work/connection.log" "held" || { echo "FAIL: no connection on $rtsp_held: $(cat "$work/connection.log")"; exit 1; }
# The set starts as run.sh starts it: the cameras' platform sockets on the
# usual ports from 30008 on.
if env -u TUNNIX_LOCAL_PORTS bash "$script" start --dir "$work/moved" --base "$held" --free-ports --bin "$bin" \
     > "$work/moved.out" 2>&1; then
  moved="$(sed -n 's/^directory \([0-9]*\)$/\1/p' "$work/moved/demo.ports")"
  if [ -z "$moved" ] || [ "$moved" = "$held" ]; then
    fail "the directory did not move from port $held: $(cat "$work/moved/demo.ports")"
  else
    grep -q "port $held (the connection layer's directory) is held by peerlink_dir (pid $holder_pid); using port $moved instead" \
      "$work/moved.out" || fail "the set does not say which port it took: $(cat "$work/moved.out")"
    grep -qx "peerlink directory on 127.0.0.1:$moved" "$work/moved/peerlink_dir.log" ||
      fail "the directory does not serve on $moved: $(cat "$work/moved/peerlink_dir.log")"
    grep -qx "VELKO_PEERLINK_INIT=dir=127.0.0.1:$moved" "$work/moved/demo.env" ||
      fail "demo.env does not point at $moved: $(cat "$work/moved/demo.env")"
    rtsp_moved="$(sed -n 's/^rtsp \([0-9]*\)$/\1/p' "$work/moved/demo.ports")"
    if [ -z "$rtsp_moved" ] || [ "$rtsp_moved" = "$rtsp_held" ]; then
      fail "the RTSP server did not move from port $rtsp_held: $(cat "$work/moved/demo.ports")"
    else
      grep -q "the RTSP test server ended at its start on port $rtsp_held .*using port $rtsp_moved instead" \
        "$work/moved.out" || fail "the set does not say where the RTSP server went: $(cat "$work/moved.out")"
      grep -q "^RTSP_TEST_SERVER port=$rtsp_moved " "$work/moved/rtsp_test_server.log" ||
        fail "the RTSP server does not serve on $rtsp_moved: $(cat "$work/moved/rtsp_test_server.log")"
    fi
    for name in discovery onvif rtsp locator device-locator platform log feature; do
      grep -q "^$name [0-9][0-9]*$" "$work/moved/demo.ports" || fail "demo.ports has no $name port"
    done
    # Every socket of every process of the set is on 127.0.0.1 (ss: each TCP
    # and UDP socket, listening, bound or connected, by process id); the
    # cameras' platform sockets too, on the usual ports from 30008 on.
    while read -r pid; do
      [ -n "$pid" ] || continue
      name="$(cat "/proc/$pid/comm" 2>/dev/null)"
      sockets="$(ss -Htuanp 2>/dev/null | grep "pid=$pid,")"
      [ -n "$sockets" ] || fail "$name (pid $pid) has no socket"
      while read -r line; do
        [ -n "$line" ] || continue
        local_address="$(awk '{print $5}' <<< "$line")"
        case "$local_address" in
          127.0.0.1:*) ;;
          *) fail "$name (pid $pid) has a socket off loopback: $line" ;;
        esac
      done <<< "$sockets"
      if [ "$name" = camsim ]; then
        grep -Eq '^udp +UNCONN +[0-9]+ +[0-9]+ +127\.0\.0\.1:300(0[89]|[1-3][0-9]|4[0-8]) ' <<< "$sockets" ||
          fail "camsim (pid $pid) has no platform socket on 127.0.0.1:30008-30048: $sockets"
      fi
    done < "$work/moved/demo.pids"

    # VelkoPC on the set, as run.sh starts it (the platform socket's usual
    # ports from 30008 on, which the cameras hold in part), logged in through
    # its login dialog: every socket it opens is on 127.0.0.1 too, and on a
    # port none of the set's sockets holds.
    home="$work/home"
    mkdir -p "$home"
    (umask 077; printf '[Velko]\nformat=1\n\n[Platform]\naccount=demo\npassword=demo-pass\nip=127.0.0.1\n\n[Peerlink]\ninit=dir=127.0.0.1:%s\n' \
      "$moved" > "$home/velko.ini")
    (
      set -a; . "$work/moved/demo.env"; set +a
      exec env -u TUNNIX_LOCAL_PORTS VELKO_HOME="$home" QT_QPA_PLATFORM=offscreen VELKO_SOUND_DEVICE=null \
        QT_PLUGIN_PATH="$bin/drive-plugins" QT_QPA_GENERIC_PLUGINS="velko_drive:$work/drive.sock" \
        VELKO_LOGIN_USER= VELKO_LOGIN_PASSWORD= "$bin/VelkoPC"
    ) > "$work/velkopc.log" 2>&1 &
    velko_pid=$!
    if ! python3 - "$work/drive.sock" > "$work/drive.out" 2>&1 <<'PY'
import json, socket, sys, time
path = sys.argv[1]
deadline = time.time() + 180
while True:
    try:
        s = socket.socket(socket.AF_UNIX); s.connect(path); break
    except OSError:
        if time.time() > deadline: sys.exit("no driver socket")
        time.sleep(0.2)
f = s.makefile("rw")
def call(**command):
    f.write(json.dumps(command) + "\n"); f.flush()
    reply = json.loads(f.readline())
    if not reply.get("ok"): sys.exit("%s: %s" % (command, reply))
    return reply
call(cmd="wait", name="QLogin", until="visible", timeout=120000)
call(cmd="type", name="QLogin/userEdit", text="admin", replace=True)
call(cmd="type", name="QLogin/passwdEdit", text="qorth", replace=True)
call(cmd="click", name="QLogin/loginButton")
call(cmd="wait", name="Client", until="visible", timeout=120000)
print("logged in")
PY
    then
      fail "VelkoPC could not be logged in: $(cat "$work/drive.out"); $(tail -n 20 "$work/velkopc.log")"
    else
      # The platform socket comes with the registration thread.
      set_ports=" $(while read -r pid; do ss -Htuanp 2>/dev/null | grep "pid=$pid," | awk '{print $5}' | sed 's/.*://'; done \
                    < "$work/moved/demo.pids" | tr '\n' ' ')"
      velko_sockets=""
      for _ in $(seq 1 600); do
        velko_sockets="$(ss -Htuanp 2>/dev/null | grep "pid=$velko_pid,")"
        grep -Eq '^udp .* 127\.0\.0\.1:300(0[89]|[1-3][0-9]|4[0-8]) ' <<< "$velko_sockets" && break
        sleep 0.2
      done
      grep -Eq '^udp +UNCONN +[0-9]+ +[0-9]+ +127\.0\.0\.1:300(0[89]|[1-3][0-9]|4[0-8]) ' <<< "$velko_sockets" ||
        fail "VelkoPC has no platform socket on 127.0.0.1:30008-30048: $velko_sockets"
      while read -r line; do
        [ -n "$line" ] || continue
        local_address="$(awk '{print $5}' <<< "$line")"
        case "$local_address" in
          127.0.0.1:*) ;;
          *) fail "VelkoPC has a socket off loopback: $line" ;;
        esac
        [[ "$set_ports" == *" ${local_address##*:} "* ]] && fail "VelkoPC holds a port of the demo set: $line"
      done <<< "$velko_sockets"
      # Its console at start: no line per busy port.
      grep -q "bind error" "$work/velkopc.log" && fail "VelkoPC's console: $(grep "bind error" "$work/velkopc.log")"
    fi
    kill "$velko_pid" 2>/dev/null; wait "$velko_pid" 2>/dev/null; velko_pid=""
  fi
else
  fail "the set did not start with --free-ports: $(cat "$work/moved.out")"
fi

[ $failures -eq 0 ] && echo "PASS"
exit $((failures > 0))
