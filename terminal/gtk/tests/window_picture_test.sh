#!/usr/bin/env bash
# The window's display area on a virtual X server, the window's SIGUSR1
# picture and the control channel's screenshot of the same screen are the
# same pixels: one renderer draws them all. Also: a SIGUSR1 picture asked for
# onto a named pipe is refused and the window still quits at once.
#
#   window_picture_test.sh QXVM QXC QXPACK ASSETS_DIR APP_SOURCE
set -euo pipefail

qxvm=$1 qxc=$2 qxpack=$3 assets=$4 app=$5
kit=$(cd "$(dirname "$0")/../../../scripts/tests" && pwd)
source "$kit/qxtestkit.sh"
qx_need_tools window_picture_test Xvfb xdotool import convert compare python3

work=$(mktemp -d /tmp/qxvm-picture-XXXXXX)
trap qx_cleanup EXIT
fail() {
  echo "window_picture_test: FAIL: $*"
  [ -n "${QX_WINDOW_TEST_KEEP:-}" ] && cp "$work"/*.png "$QX_WINDOW_TEST_KEEP"/ 2>/dev/null
  [ -f "$work/err.txt" ] && cat "$work/err.txt"
  exit 1
}

cp "$assets/config.ini" "$assets/skins.lst" "$assets/icon.ico" "$work/"
qx_system_package "$qxc" "$qxpack" "$app"
qx_start_xvfb

# A named pipe as the skin's image list stops the window with one line, at once.
mkdir "$work/pipe"
cp "$assets/config.ini" "$work/pipe/"
mkfifo "$work/pipe/skins.lst"
status=0
(cd "$work/pipe" && timeout 20 "$qxvm" >/dev/null 2>"$work/pipe/err.txt") || status=$?
[ "$status" = 1 ] || fail "a named pipe as skins.lst: exit status $status"
grep -qx 'qxvm: config.ini: the picture "QxPos" is not in the image list file (skins.lst: not a regular file)' \
  "$work/pipe/err.txt" || fail "a named pipe as skins.lst: $(cat "$work/pipe/err.txt")"

# The display area of the QxPos skin: 216 x 128 pixels at (42, 62).
area=216x128
export QXVM_SCREENSHOT="$work/signal.png"
qx_start_window "$qxvm"

# The window's display area once the script has drawn its two lines (the
# reverse bar of line 1 darkens the middle of row 24).
for _ in $(seq 120); do
  import -window root "$work/root.png"
  convert "$work/root.png" -crop "$area+$((X + 42))+$((Y + 62))" +repage "$work/window.png"
  bar=$(convert "$work/window.png" -crop 60x1+30+24 -colorspace gray -format '%[fx:int(255*mean)]' info:)
  [ "$bar" -lt 128 ] && break
  sleep 0.25
done
[ "$bar" -lt 128 ] || fail "the script's screen did not appear"
sleep 0.5
import -window root "$work/root.png"
convert "$work/root.png" -crop "$area+$((X + 42))+$((Y + 62))" +repage "$work/window.png"

# Pixels that differ between two pictures of the display area (alpha ignored).
differing() {
  convert "$1" -alpha off "$work/a.png"
  convert "$2" -alpha off "$work/b.png"
  compare -metric AE "$work/a.png" "$work/b.png" null: 2>&1 || true
}

# SIGUSR1: the window's picture, its display area the same pixels.
qx_signal_picture
convert "$QXVM_SCREENSHOT" -crop "$area+42+62" +repage "$work/signal_area.png"
n=$(differing "$work/window.png" "$work/signal_area.png")
[ "$n" = 0 ] || fail "the window's display area and its SIGUSR1 picture differ in $n pixels"

# SIGUSR1 onto a named pipe nobody reads: refused, and the window goes on.
rm -f "$QXVM_SCREENSHOT"
mkfifo "$QXVM_SCREENSHOT"
kill -USR1 "$qxvm_pid"
for _ in $(seq 50); do
  grep -q "screenshot not written: .*named pipe" "$work/err.txt" && break
  sleep 0.1
done
grep -q "screenshot not written: .*named pipe" "$work/err.txt" || fail "SIGUSR1 onto a named pipe was not refused"
xdotool windowfocus --sync "$win" 2>/dev/null || true
xdotool key ctrl+x 2>/dev/null
qx_wait_exit 100
[ "$status" = 0 ] || fail "after a picture onto a named pipe Ctrl+X gave '${status:-still running}'"

# The control channel's screenshot of the same screen.
rm -f "$QXVM_SCREENSHOT"
(cd "$work" && python3 - "$qxvm" "$kit" <<'PY') || fail "the control channel gave no screenshot"
import sys
sys.path.insert(0, sys.argv[2])
from qxtestkit import Control
qxvm = Control(sys.argv[1], ".")
ok = qxvm.send(op="wait", text="REVERSE LINE", timeout_ms=20000).get("ok")
ok = ok and qxvm.send(op="screenshot", path="control.png").get("ok")
qxvm.send(op="quit")
sys.exit(0 if ok and qxvm.process.wait(timeout=30) == 0 else 1)
PY
n=$(differing "$work/window.png" "$work/control.png")
[ "$n" = 0 ] || fail "the window's display area and the control channel's screenshot differ in $n pixels"
echo "window_picture_test: ok"
