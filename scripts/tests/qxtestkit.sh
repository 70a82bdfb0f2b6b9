# What the shell tests of the terminal window share (sourced, not run): the
# tools they need, a system package built into the scratch folder, a virtual
# X server, qxvm's window started and found, its exit waited for, and the
# clean-up of all of it. A test sets $work (its scratch folder) and defines
# fail MESSAGE (report and exit 1) before it calls these; the programs'
# process ids live in $xvfb_pid and $qxvm_pid.

xvfb_pid="" qxvm_pid=""

# qx_need_tools TEST TOOL...: exit 1 with a line when a tool is not on PATH.
qx_need_tools() {
  local test=$1 tool
  shift
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$test: $tool is missing (scripts/bootstrap.sh installs it)"; exit 1; }
  done
}

# Ends qxvm and the X server and removes $work: the tests' EXIT trap.
qx_cleanup() {
  [ -n "$qxvm_pid" ] && kill "$qxvm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}

# qx_system_package QXC QXPACK SOURCE: $work/qxvm.qxtar compiled from SOURCE.
qx_system_package() {
  "$1" -o "$work/qxvm.wmlsc" "$3"
  rm -f "$work/qxvm.qxtar"
  "$2" -o "$work/qxvm.qxtar" "$work/qxvm.wmlsc"
  rm "$work/qxvm.wmlsc"
}

# A 24-bit virtual X server of 800x700 on a free display: Xvfb picks the
# number and writes it to the file once it accepts connections (which can
# take seconds on a busy machine, as in a sanitizer run). Exports DISPLAY.
qx_start_xvfb() {
  local number=""
  Xvfb -displayfd 3 -screen 0 800x700x24 -nolisten tcp -noreset 3>"$work/displayfd" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 300); do
    # The number is written with its newline in one go once the server is up.
    if [ "$(wc -l <"$work/displayfd" 2>/dev/null || echo 0)" -ge 1 ]; then
      number=$(tr -dc 0-9 <"$work/displayfd")
      break
    fi
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$number" ] || fail "the virtual X server did not start"
  export DISPLAY=":$number"
}

# Starts qxvm QXVM in $work (output in out.txt and err.txt there) and waits
# for its window: $win, and the window's X, Y, WIDTH and HEIGHT.
qx_start_window() {
  (cd "$work" && exec "$1" >"$work/out.txt" 2>"$work/err.txt") &
  qxvm_pid=$!
  win=""
  for _ in $(seq 300); do
    win=$(xdotool search --onlyvisible --name QxVM 2>/dev/null | head -1 || true)
    [ -n "$win" ] && break
    sleep 0.1
  done
  [ -n "$win" ] || fail "no window appeared"
  eval "$(xdotool getwindowgeometry --shell "$win" 2>/dev/null)"
}

# qx_wait_exit TENTHS: waits up to TENTHS tenths of a second for qxvm to
# end; $status is its exit status ("" if it runs on).
qx_wait_exit() {
  status=""
  for _ in $(seq "$1"); do
    if ! kill -0 "$qxvm_pid" 2>/dev/null; then wait "$qxvm_pid" && status=0 || status=$?; break; fi
    sleep 0.1
  done
  qxvm_pid=""
}

# Sends qxvm SIGUSR1 and waits up to 10 s for the window's picture in the
# file $QXVM_SCREENSHOT names.
qx_signal_picture() {
  kill -USR1 "$qxvm_pid"
  for _ in $(seq 100); do
    [ -s "$QXVM_SCREENSHOT" ] && break
    sleep 0.1
  done
  [ -s "$QXVM_SCREENSHOT" ] || fail "SIGUSR1 wrote no picture of the window"
}
