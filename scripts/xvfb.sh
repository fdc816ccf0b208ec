# Sourced by the test and benchmark scripts: start_private_xvfb FIRST LAST SIZE
# starts an Xvfb on the first free display number in FIRST..LAST, exports
# DISPLAY, and stops the server by its process id when the calling script ends.
xvfb_pid=""
stop_private_xvfb() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
start_private_xvfb() {
  command -v Xvfb >/dev/null 2>&1 || return 0
  local n
  for n in $(seq "$1" "$2"); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      Xvfb ":$n" -screen 0 "$3" -nolisten tcp -noreset >/dev/null 2>&1 &
      xvfb_pid=$!
      trap stop_private_xvfb EXIT
      for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
      export DISPLAY=":$n"
      return 0
    fi
  done
}
