#!/usr/bin/env bash
# Sets up the machine, builds what it runs and runs the main program VelkoPC.
#
# It builds only the program (with its libraries and translations) and the
# demo set's programs, not the tests and benchmarks (scripts/test.sh builds
# those; the README's "Two commands" says what keeps the build cheap).
# CMAKE_BUILD_PARALLEL_LEVEL, when set, is the number of compile jobs
# (default: every core).
#
# Its data (settings, users, cameras, logs) go to VELKO_HOME when that is set,
# else beside the program in build/bin. When that folder's velko.ini names no
# P2P platform server (and TUNNIX_PLATFORM_IP is not set), a demo set is
# started first, on loopback: the connection layer's directory, the fake
# platform server with a demo account, two simulated cameras streaming live
# (added by their camera IDs with "Add Device Manually") and an ONVIF test
# camera that answers discovery and streams from the RTSP test server (offered
# in the add-device dialog); VelkoPC then runs on a demo data folder
# (build/demo-home) that points at them. Every process started here is stopped
# by its process id when VelkoPC exits.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"

bash "$root/scripts/setup.sh"
# A new build folder is configured for what is built here: without the tests
# (scripts/test.sh turns them on in the same folder), so that the configure
# step looks for nothing the program does not need, and with Ninja (it starts
# far fewer processes per compile than make). An existing build folder keeps
# its settings: the build configures it again only when a CMake file changed.
if [ ! -f "$build/CMakeCache.txt" ]; then
  generator=()
  if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
  cmake -S "$root" -B "$build" "${generator[@]}" -DVELKO_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
  --target VelkoPC peerlink_dir fakeplatform camsim rtsp_test_server onvif_test_device
bin="$build/bin"

# login_text FOLDER: how to log in on the data folder FOLDER. A folder whose
# user store holds no account (none yet, or an empty file) gets the initial
# account at this start (VELKO_LOGIN_USER and VELKO_LOGIN_PASSWORD choose it);
# a folder whose store holds accounts keeps them, and those variables are not
# used there. The accounts are named when the sqlite3 tool can read them.
login_text() {
  local folder="$1" names="" read_ok=0
  local initial="user ${VELKO_LOGIN_USER:-admin}, password ${VELKO_LOGIN_PASSWORD:-qorth}"
  if [ -s "$folder/users.db" ] && command -v sqlite3 >/dev/null 2>&1; then
    if names="$(sqlite3 -readonly "$folder/users.db" 'SELECT name FROM users ORDER BY id' 2>/dev/null)"; then
      read_ok=1
      names="$(printf '%s' "$names" | paste -sd, - | sed 's/,/, /g')"
    else
      names=""
    fi
  fi
  if [ ! -s "$folder/users.db" ] || { [ "$read_ok" = 1 ] && [ -z "$names" ]; }; then
    echo "$initial (made at this start of
             $folder; change the password under Config -> User Manager)"
    return
  fi
  # An account that still has the initial password (it was made at an earlier
  # start and the password was never changed) is named with it.
  local unchanged=""
  if [ -s "$folder/users.db" ] && command -v python3 >/dev/null 2>&1; then
    unchanged="$(VELKO_CHECK_PASSWORD="${VELKO_LOGIN_PASSWORD:-qorth}" python3 - "$folder/users.db" 2>/dev/null <<'PY'
import hashlib, hmac, os, sqlite3, sys
db = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)
password = os.environ["VELKO_CHECK_PASSWORD"].encode()
for name, salt, digest, rounds in db.execute("SELECT name, salt, hash, iterations FROM users ORDER BY id"):
    if 0 < rounds <= 10_000_000 and hmac.compare_digest(
            hashlib.pbkdf2_hmac("sha256", password, bytes(salt), rounds, len(digest)), bytes(digest)):
        print(bytes(name).decode("utf-8", "replace") if isinstance(name, bytes) else name)
        break
PY
)" || unchanged=""
  fi
  if [ -n "$unchanged" ]; then
    echo "user $unchanged, password ${VELKO_LOGIN_PASSWORD:-qorth} (the initial password of
             $folder, not changed yet; change it under Config -> User Manager)"
    return
  fi
  local text="an account of $folder${names:+ ($names)}, with its own password"
  if [ -n "${VELKO_LOGIN_USER:-}${VELKO_LOGIN_PASSWORD:-}" ]; then
    text="$text; VELKO_LOGIN_USER and VELKO_LOGIN_PASSWORD are not used here (they choose
             the initial account of a data folder that has none)"
  fi
  echo "$text"
}

# listed_ids FOLDER: the camera IDs in the device list of the data folder
# FOLDER, one a line (none when it has no list or python3 cannot read it).
listed_ids() {
  [ -s "$1/norvik.db" ] && command -v python3 >/dev/null 2>&1 || return 0
  python3 - "$1/norvik.db" 2>/dev/null <<'PY' || true
import sqlite3, sys
db = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)
for (record,) in db.execute("SELECT record FROM devices ORDER BY pos"):
    record = bytes(record)
    if len(record) == 492:  # a device record; its camera ID is the text at 4..68
        print(record[4:68].split(b"\0", 1)[0].decode("utf-8", "replace"))
PY
}

# cameras_text FOLDER: the banner's lines on the demo cameras for the demo
# data folder FOLDER: those still to add and how, and those already listed.
cameras_text() {
  local folder="$1" ids entry missing=() listed=() onvif=0 endpoint
  ids="$(listed_ids "$folder")"
  for entry in DEMO001:111 DEMO002:222; do
    if grep -qxF "${entry%%:*}" <<<"$ids"; then listed+=("$entry"); else missing+=("$entry"); fi
  done
  endpoint="$(cat "$folder/onvif-endpoint" 2>/dev/null || true)"
  endpoint="${endpoint#urn:uuid:}"
  if [ -n "$endpoint" ] && grep -qiE "^(urn:(uuid:)?)?$endpoint\$" <<<"$ids"; then onvif=1; fi

  local lines=() label='"Add Device Manually": '
  if [ ${#missing[@]} -gt 0 ]; then
    lines+=("add them with the add-device button (below the device list):")
    for entry in "${missing[@]}"; do
      lines+=("$label""camera ID ${entry%%:*}, password ${entry#*:}")
      label='                       '
    done
    lines[-1]+="   (simulated by camsim)"
  fi
  if [ ${#listed[@]} -gt 0 ]; then
    local names="" sep=""
    for entry in "${listed[@]}"; do
      names+="$sep${entry%%:*} (password ${entry#*:})"; sep=" and "
    done
    lines+=("in the device list: $names")
  fi
  if [ "$onvif" = 1 ]; then
    lines+=("in the device list too: the ONVIF test camera found by discovery (its" \
            "stream comes from the RTSP test server)")
  else
    if [ ${#missing[@]} -gt 0 ]; then
      lines+=("the table offers an ONVIF test camera found by discovery (its stream comes"
              "from the RTSP test server; it keeps its ID across starts)")
    else
      lines+=("the add-device button (below the device list) offers in its table an ONVIF"
              "test camera found by discovery (its stream comes from the RTSP test server;"
              "it keeps its ID across starts)")
    fi
  fi
  local prefix="cameras:   "
  for entry in "${lines[@]}"; do
    printf '%s%s\n' "$prefix" "$entry"
    prefix="             "
  done
}

home="${VELKO_HOME:-$bin}"
if [ -n "${TUNNIX_PLATFORM_IP:-}" ] || grep -Eq '^(host|ip)=[^[:space:]]+' "$home/velko.ini" 2>/dev/null; then
  echo "VelkoPC login: $(login_text "$home")"
  exec "$bin/VelkoPC"
fi

demo="$build/demo-home"
stop_demo() { bash "$root/scripts/demo-set.sh" stop --dir "$demo"; }
trap stop_demo EXIT
trap 'exit 130' INT TERM
# The demo data folder (build/demo-home) holds the set's logs too.
# Its usual ports (README, "Two commands") are taken only when free: for a port
# another program holds, the set takes a free one and says which.
bash "$root/scripts/demo-set.sh" start --dir "$demo" --base 47110 --platform-ports keep --free-ports \
  --bin "$bin" --home "$demo"
set -a
. "$demo/demo.env"
set +a
ports="$(while read -r name number; do printf '%s %s, ' "$name" "$number"; done < "$demo/demo.ports")"

cat <<TEXT
VelkoPC demo set (all on this computer, stopped when VelkoPC exits):
  login:     $(login_text "$demo")
  platform:  account demo / demo-pass (fakeplatform)
  $(cameras_text "$demo")
  data:      $demo
  ports:     ${ports%, }
TEXT
VELKO_HOME="$demo" "$bin/VelkoPC"
