#!/usr/bin/env bash
# The terminal window under a virtual X server: the window has the skin's size
# and outline, a click on a key area reaches the application as that key's
# code, text written by a script shows in the display area, and closing the
# window (Ctrl+X, the menu's "_Fechar", the window manager's close) runs the
# terminal's shut-down ("term" called, the log closed) and quits with status 0. Looks at the screen through screenshots (ImageMagick) and
# drives it with xdotool.
#
#   window_test.sh QXVM QXC QXPACK ASSETS_DIR APP_SOURCE
set -euo pipefail

qxvm=$1 qxc=$2 qxpack=$3 assets=$4 app=$5
kit=$(cd "$(dirname "$0")/../../../scripts/tests" && pwd)
source "$kit/qxtestkit.sh"
qx_need_tools window_test Xvfb xdotool import convert

work=$(mktemp -d /tmp/qxvm-window-XXXXXX)
trap qx_cleanup EXIT
fail() { echo "window_test: FAIL: $*"; [ -n "${QX_WINDOW_TEST_KEEP:-}" ] && cp "$work/shot.png" "$QX_WINDOW_TEST_KEEP"; [ -f "$work/err.txt" ] && cat "$work/err.txt"; exit 1; }

cp "$assets/config.ini" "$assets/skins.lst" "$assets/icon.ico" "$work/"
qx_system_package "$qxc" "$qxpack" "$app"
qx_start_xvfb

start_qxvm() {
  rm -f "$work/\$LG\$"
  qx_start_window "$qxvm"
}
# Waits up to 15 s for qxvm to end; sets status to its exit status ("" if it runs on).
wait_exit() { qx_wait_exit 150; }

export QXVM_SCREENSHOT="$work/window.png"
start_qxvm
[ "$WIDTH" = 300 ] && [ "$HEIGHT" = 560 ] || fail "window is ${WIDTH}x${HEIGHT}, the skin is 300x560"

shot() { import -window root "$work/shot.png"; }
pixel() { convert "$work/shot.png" -format "%[pixel:p{$1,$2}]" info:; }
# x offsets (from the display's left edge) of the dark pixels of display row y.
dark_xs() {
  convert "$work/shot.png" -crop "216x1+$((X + 42))+$((Y + 62 + $1))" +repage -depth 8 txt:- |
    awk -F'[,:() ]+' 'NR > 1 && $3 < 100 && $4 < 100 && $5 < 100 { print $1 }'
}
# Column of the reverse-video cell on display line 3.
marked_column() {
  local xs first
  xs=$(dark_xs $((3 * 16 + 8)))
  [ -n "$xs" ] || { echo none; return; }
  first=$(echo "$xs" | head -1)
  echo $(( ((first - bar_start) * 1000 + cell_width / 2) / cell_width ))
}

# The terminal starts (a 2 s pause), then the script draws.
for _ in $(seq 120); do
  shot
  [ -n "$(dark_xs 8)" ] && break
  sleep 0.25
done
# Outline: the magenta corner of the picture is not part of the window.
[ "$(pixel $((X + 1)) $((Y + 1)))" = "$(pixel 1 1)" ] || fail "the window's corner is not cut out"
[ "$(pixel $((X + 150)) $((Y + 540)))" = "srgb(58,64,70)" ] || fail "no terminal body at the bottom of the window"
# Text: line 0 has ink, line 5 none, line 1 is a reverse bar of 12 cells.
[ -n "$(dark_xs 8)" ] || fail "the script's text is not on display line 0"
[ -z "$(dark_xs $((5 * 16 + 8)))" ] || fail "display line 5 should be empty"
bar=$(dark_xs $((16 + 8)))
[ -n "$bar" ] || fail "no reverse line on display line 1"
bar_start=$(echo "$bar" | head -1) bar_end=$(echo "$bar" | tail -1)
cell_width=$(( (bar_end - bar_start + 1) * 1000 / 12 ))
[ "$cell_width" -ge 5000 ] && [ "$cell_width" -le 11000 ] || fail "cell width $cell_width/1000 px"
# The text is centred in the display area: the ink of the full line 6 (21
# characters, brackets at both ends) leaves even margins, and the reverse
# line starts where the text does.
full=$(for y in $(seq $((6 * 16 + 2)) $((6 * 16 + 13))); do dark_xs "$y"; done | sort -n)
[ -n "$full" ] || fail "no text on display line 6"
ink_left=$(echo "$full" | head -1) ink_right=$((216 - 1 - $(echo "$full" | tail -1)))
[ "$ink_left" -ge 4 ] && [ $((ink_left - ink_right)) -le 3 ] && [ $((ink_right - ink_left)) -le 3 ] ||
  fail "the text is not centred: margins $ink_left px left and $ink_right px right of the full line"
[ $((bar_start - ink_left)) -le 3 ] && [ $((ink_left - bar_start)) -le 3 ] ||
  fail "the reverse line starts at x=$bar_start, the text at x=$ink_left"
echo "window_test: text margins $ink_left px left, $ink_right px right; cell $cell_width/1000 px"

# SIGUSR1: a picture of the window in the file QXVM_SCREENSHOT names, with
# the reverse line in it and the cut-out corner transparent.
qx_signal_picture
[ "$(identify -format %wx%h "$QXVM_SCREENSHOT")" = 300x560 ] || fail "the window's picture is not 300x560"
[ "$(convert "$QXVM_SCREENSHOT" -crop 60x1+72+86 -colorspace gray -format '%[fx:int(255*mean)]' info:)" -lt 128 ] ||
  fail "no reverse line in the window's picture"
[ "$(convert "$QXVM_SCREENSHOT" -format '%[fx:int(255*p{1,1}.a)]' info:)" = 0 ] ||
  fail "the window's picture has no transparent corner"

# Polls the screen until the application has marked the column (10 s at most).
wait_column() {
  for _ in $(seq 40); do
    shot
    [ "$(marked_column)" = "$1" ] && return 0
    sleep 0.25
  done
  return 1
}

# Clicks on skin keys: '5' (code 53 -> column 11) and ENTER (code 13 -> column 13).
xdotool mousemove $((X + 150)) $((Y + 322)) click 1 2>/dev/null
wait_column 11 || fail "a click on key 5 did not reach the application as 53 (column $(marked_column))"
xdotool mousemove $((X + 228)) $((Y + 478)) click 1 2>/dev/null
wait_column 13 || fail "a click on ENTER did not reach the application as 13 (column $(marked_column))"

# A key looks pressed while the button is held: its cap darkens, and comes
# back when the button is released. (Key 8's cap, away from its label.)
cap() { shot; convert "$work/shot.png" -crop "6x6+$((X + 126))+$((Y + 380))" +repage -colorspace gray -format '%[fx:int(255*mean)]' info:; }
up=$(cap)
xdotool mousemove $((X + 150)) $((Y + 372)) mousedown 1 2>/dev/null
for _ in $(seq 20); do down=$(cap); [ "$down" -lt $((up - 30)) ] && break; sleep 0.1; done
[ -n "${QX_WINDOW_TEST_SHOTS:-}" ] && cp "$work/shot.png" "$QX_WINDOW_TEST_SHOTS/pressed.png"
xdotool mouseup 1 2>/dev/null
[ "$down" -lt $((up - 30)) ] || fail "a held key does not look pressed (cap grey $up, held $down)"
for _ in $(seq 20); do again=$(cap); [ "$again" = "$up" ] && break; sleep 0.1; done
[ "$again" = "$up" ] || fail "a released key still looks pressed (cap grey $up, released $again)"
wait_column 14 || fail "a click on key 8 did not reach the application as 56 (column $(marked_column))"
xdotool mousemove $((X + 150)) $((Y + 322)) click 1 2>/dev/null
wait_column 11 || fail "a click on key 5 did not reach the application as 53 (column $(marked_column))"
[ -n "${QX_WINDOW_TEST_SHOTS:-}" ] && cp "$work/shot.png" "$QX_WINDOW_TEST_SHOTS/window.png"

# The number sign key sends '#' (35: column 14).
xdotool mousemove $((X + 228)) $((Y + 422)) click 1 2>/dev/null
wait_column 14 || fail "a click on # did not reach the application as 35 (column $(marked_column))"
xdotool mousemove $((X + 150)) $((Y + 322)) click 1 2>/dev/null
wait_column 11 || fail "a click on key 5 did not reach the application as 53 (column $(marked_column))"

# PC keyboard: F1 is terminal key 14.
xdotool windowfocus --sync "$win" 2>/dev/null || true
xdotool key F1 2>/dev/null
wait_column 14 || fail "F1 did not reach the application as 14 (column $(marked_column))"

# Dragging with button 1: the first motion only records the start; then the
# window keeps its offset to the pointer.
xdotool mousemove $((X + 150)) $((Y + 530)) mousedown 1 2>/dev/null
sleep 0.2; xdotool mousemove $((X + 155)) $((Y + 535)) 2>/dev/null
sleep 0.2; xdotool mousemove $((X + 190)) $((Y + 560)) 2>/dev/null
sleep 0.2; xdotool mouseup 1 2>/dev/null
old_x=$X old_y=$Y
for _ in $(seq 40); do
  eval "$(xdotool getwindowgeometry --shell "$win" 2>/dev/null)"
  [ "$X" = $((old_x + 35)) ] && [ "$Y" = $((old_y + 25)) ] && break
  sleep 0.25
done
[ "$X" = $((old_x + 35)) ] && [ "$Y" = $((old_y + 25)) ] ||
  fail "dragging moved the window from $old_x,$old_y to $X,$Y (expected +35,+25)"

# The shut-down ran: the system package's "term" wrote its line to the log
# "$LG$" and the log was closed after it.
shut_down() {
  local log="$work/\$LG\$"
  grep -q "WINDOW TEST TERM" "$log" 2>/dev/null || fail "$1: \"term\" was not called (no line of it in \$LG\$)"
  tail -1 "$log" | grep -q "Log DESATIVADO" || fail "$1: the log was not closed (last line: $(tail -1 "$log"))"
}

# Ctrl+X quits with status 0 after the shut-down.
xdotool windowfocus --sync "$win" 2>/dev/null || true
xdotool key ctrl+x 2>/dev/null
wait_exit
[ "$status" = 0 ] || fail "Ctrl+X: exit status '${status:-still running}'"
shut_down "Ctrl+X"

# The window manager's close (WM_DELETE_WINDOW) does the same.
start_qxvm
sleep 1
python3 "$(dirname "$0")/wm_close.py" "$win" || fail "could not send WM_DELETE_WINDOW"
wait_exit
[ "$status" = 0 ] || fail "window manager close: exit status '${status:-still running}'"
shut_down "window manager close"

# The popup menu (button 3) and its first entry "_Fechar" quit too.
start_qxvm
sleep 1
xdotool mousemove $((X + 150)) $((Y + 530)) click 3 2>/dev/null
sleep 2
xdotool mousemove $((X + 190)) $((Y + 542)) click 1 2>/dev/null
wait_exit
[ "$status" = 0 ] || fail "menu _Fechar: exit status '${status:-still running}'"
shut_down "menu _Fechar"
# The application ending closes the window: a system package whose main returns.
cat >"$work/ends.wmls" <<'WMLS'
extern function init() { return true; }
extern function main() { Display.putString(0, 0, 0, "BYE"); }
extern function term() { }
WMLS
qx_system_package "$qxc" "$qxpack" "$work/ends.wmls"
start_qxvm
wait_exit
[ "$status" = 0 ] || fail "application end: exit status '${status:-still running}'"
echo "window_test: ok"
