# Sourced by the test and benchmark scripts: start_private_xvfb FIRST LAST SIZE
# starts a private Xvfb of screen SIZE, exports DISPLAY, and stops the server
# by its process id when the calling script ends. The server picks a free
# display number itself (-displayfd) and names it once it accepts clients, so
# two scripts started at once never share one; FIRST and LAST are kept for
# the callers and not needed.
xvfb_pid=""
stop_private_xvfb() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
start_private_xvfb() {
  command -v Xvfb >/dev/null 2>&1 || return 0
  local file number
  file="$(mktemp)"
  Xvfb -displayfd 3 -screen 0 "$3" -nolisten tcp -noreset 3>"$file" >/dev/null 2>&1 &
  xvfb_pid=$!
  trap stop_private_xvfb EXIT
  for _ in $(seq 1 300); do
    grep -q . "$file" 2>/dev/null && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  number="$(head -n 1 "$file" | tr -dc '0-9')"
  rm -f "$file"
  if [ -n "$number" ]; then
    export DISPLAY=":$number"
  else
    echo "Xvfb did not start; tests that need a display skip" >&2
  fi
  return 0
}
