#!/usr/bin/env bash
# Builds QxVM and runs the demo payment terminal (apps/demo, started by the
# system package apps/qxvm) in the folder build/demo/, where its sales,
# settings, receipts ("RECIBO.IMP") and log ("$LG$") stay between runs:
#   - in the terminal's window when an X display is available;
#   - in console mode (the display drawn in this text terminal) when run on a
#     terminal without a display, over ssh for example;
#   - otherwise (no display, no terminal, as in CI) it drives one sale through
#     the control channel, printing each screen as text, then the day report
#     and the receipt; then, online against the host simulator apps/host/host.py,
#     a chip sale, a declined sale, a sale with the host too slow (and its
#     reversal) and the settlement, printing each screen and the receipts.
# With --touch it runs the touch terminal demo (apps/touch) on the "QxTouch"
# skin (a 240 x 320 graphic touch screen) in build/demo-touch/: in the window
# it sells online against the host simulator (VENDER, the amount, CONFIRMAR,
# the card, a payment button, the PIN, the host's answer, the receipt on the
# strip; CANCELAR, RELATÓRIO and FECHAMENTO for the cancellation, the day
# report and the settlement); without the host it shows the payment screen: touch the logo,
# press ASSINAR and sign with the mouse, ENTER keeps the signature.
# Without a display it drives that through the control channel and writes
# PNG pictures of the screen, then plays the online flows against the host
# and writes their pictures in build/demo-touch/online/.
# It says what it does at each step; the build shows its progress.
set -euo pipefail
cd "$(dirname "$0")/.."
touch_demo=0
if [ "${1:-}" = "--touch" ]; then touch_demo=1; fi
echo "demo: checking the Debian packages the project needs (scripts/bootstrap.sh)"
scripts/bootstrap.sh
jobs=$(nproc 2>/dev/null || echo 2)
echo "demo: configuring the build in build/"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
echo "demo: building qxvm, the packages, the skins and the fonts (the first build takes some minutes, later ones seconds)"
cmake --build build -j"$jobs" --target qxvm qx_apps qx_native_stubs qx_assets qx_fonts
echo "demo: built"

run=build/demo
if [ "$touch_demo" = 1 ]; then run=build/demo-touch; fi
mkdir -p "$run"
cp build/apps/*.qxtar build/stubs/*.qxtar "$run"/
cp build/assets/config.ini build/assets/skins.lst build/assets/icon.ico build/assets/logo.bmp build/fonts/* "$run"/
for sim in CHIP MAG PP.DAT; do  # the simulated cards and PIN pad
  if [ -e "apps/demo/$sim" ]; then cp -r "apps/demo/$sim" "$run"/; fi
done
if [ "$touch_demo" = 1 ]; then cp build/assets/config-touch.ini "$run"/config.ini; fi
cd "$run"

# The demo terminal sells online in the window and the text terminal: the
# payment host (apps/host/host.py) runs on a free port of 127.0.0.1 while the
# terminal runs, and the terminal's config.ini names it and trusts only the
# authority the host made. Without python3 or openssl the terminal sells
# offline.
host_pid=
start_host() {
  command -v python3 >/dev/null && command -v openssl >/dev/null || return 0
  rm -rf host-state
  mkdir -p host-state
  python3 ../../apps/host/host.py --state host-state --ready-file host-state/port >host.log 2>&1 &
  host_pid=$!
  trap 'kill "$host_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 1 300); do
    [ -s host-state/port ] && break
    kill -0 "$host_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s host-state/port ]; then
    echo "demo: the payment host did not start ($run/host.log tells why); the terminal sells offline"
    return 0
  fi
  grep -v '^wifi\.support=\|^wifi\.available\.net=\|^demo\.host\.' config.ini |
    sed "s|^\[ApplicationData\]\$|[ApplicationData]\nwifi.support=1\nwifi.available.net=3\ndemo.host.port=$(cat host-state/port)\ndemo.host.ca=$PWD/host-state/ca.pem|" >config.ini.new
  mv config.ini.new config.ini
  if [ "$touch_demo" = 1 ]; then
    echo "demo: the payment host listens on 127.0.0.1:$(cat host-state/port) (its log: $run/host.log); VENDER sells online:"
    echo "demo: type the amount and touch CONFIRMAR, then a card from the reader's menu, a payment button and any PIN (amounts ending in 51 are declined)"
    echo "demo: CANCELAR cancels the last sale, RELATÓRIO prints the day report, FECHAMENTO settles with the host"
    return 0
  fi
  echo "demo: the payment host listens on 127.0.0.1:$(cat host-state/port) (its log: $run/host.log); F1 sells online:"
  echo "demo: an amount, then a card from the reader's menu, the payment type and any PIN (amounts ending in 51 are declined)"
}

# A display that answers (xdpyinfo, when present, tells a stale DISPLAY apart).
if [ -n "${DISPLAY:-}" ] && { ! command -v xdpyinfo >/dev/null || xdpyinfo >/dev/null 2>&1; }; then
  if [ "$touch_demo" = 1 ]; then
    echo "demo: the touch terminal opens in a window (working folder $run); Ctrl+X closes it"
  else
    echo "demo: the terminal opens in a window (working folder $run); F1 starts a sale, Ctrl+X closes it"
  fi
  start_host
  ../qxvm
  exit $?
fi
if [ -t 0 ] && [ -t 1 ]; then
  echo "demo: no display: the terminal runs in this text terminal (working folder $run); Ctrl+C ends it"
  start_host
  sleep 2
  ../qxvm --console
  exit $?
fi

if [ "$touch_demo" = 1 ]; then
  echo "demo: no display and no terminal: the touch demo driven through the control channel (qxvm --control)"
  python3 - ../qxvm <<'PY'
import json, math, subprocess, sys, time

qxvm = subprocess.Popen([sys.argv[1], "--control"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                        text=True, encoding="utf-8")


def request(**fields):
    qxvm.stdin.write(json.dumps(fields) + "\n")
    qxvm.stdin.flush()
    return json.loads(qxvm.stdout.readline())


time.sleep(3)  # the start-up pause
request(op="screenshot", path="payment.png")
print("demo: the payment screen: payment.png")
request(op="touch", x=120, y=30)     # the logo's touch area
request(op="touch", x=120, y=296)    # ASSINAR
time.sleep(0.5)
request(op="touch", points=[[30 + 3 * i, 220 + int(20 * math.sin(i / 6.0))] for i in range(60)])
time.sleep(0.7)
request(op="keys", keys=["Return"])
time.sleep(0.5)
request(op="screenshot", path="signed.png")
print("demo: signed: signed.png (the signature itself is the file SIG1, a BMP)")
for line in request(op="log").get("lines", []):
    print("  " + line)
request(op="quit")
PY
  # Online: the host simulator on a free port and the touch terminal selling
  # against it, each in a temporary folder; the screens as pictures.
  if [ -f ../../apps/host/host.py ] && [ -f ../../apps/touch/tests/online_test.py ]; then
    echo "demo: online: the host simulator (apps/host/host.py) on a free port; the touch terminal's sale, a declined"
    echo "demo: sale, a sale the host does not answer, the settlement, the cancellation, the day report, the host down:"
    python3 ../../apps/touch/tests/online_test.py --pictures "$PWD/online" "$PWD/../qxvm" ../apps ../stubs ../assets \
      ../fonts ../../apps/host/host.py ../../apps/demo
  fi
  exit 0
fi

echo "demo: no display and no terminal: one sale driven through the control channel (qxvm --control)"
python3 - ../qxvm <<'PY'
import json, subprocess, sys

qxvm = subprocess.Popen([sys.argv[1], "--control"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                        text=True, encoding="utf-8")


def request(**fields):
    qxvm.stdin.write(json.dumps(fields) + "\n")
    qxvm.stdin.flush()
    line = qxvm.stdout.readline()
    if not line:
        sys.exit("demo: the terminal ended")
    return json.loads(line)


def show(caption, reply):
    """Prints the display framed; reverse-video lines are marked with '<'."""
    lines, attrs = reply.get("lines", []), reply.get("attrs", [])
    width = max((len(l) for l in lines), default=0)
    print("\n%s" % caption)
    print("+" + "-" * width + "+")
    for i, line in enumerate(lines):
        mark = " <" if i < len(attrs) and "2" in attrs[i] else ""
        print("|" + line + "|" + mark)
    print("+" + "-" * width + "+")


def step(caption, text, last, keys=None):
    """Waits for a screen holding text and then last (what that screen draws
    last), prints it, then presses the keys."""
    for t in (text, last):
        reply = request(op="wait", text=t, timeout_ms=10000)
        if not reply.get("ok"):
            show("demo: the terminal did not show %r; it shows:" % t, request(op="display"))
            request(op="quit")
            sys.exit(1)
    show(caption, request(op="display"))
    if keys:
        request(op="keys", keys=keys)


step("The idle screen; F1 starts a sale:", "F1 Venda", "ENTER Menu", ["F1"])
step("The amount prompt, in cents; typing 1990 (R$ 19,90):", "VALOR EM CENTAVOS", "VALOR EM CENTAVOS", list("1990"))
step("1990 typed; ENTER:", "1990", "1990", ["Return"])
step("The card number prompt; typing a test card number:", "CARTÃO", "CARTÃO", list("4111111111111111"))
step("Card number typed; ENTER:", "4111111111111111", "4111111111111111", ["Return"])
step("The payment type; 2 (Débito), ENTER:", "PAGAMENTO", "Voucher", ["2", "Return"])
step("The confirmation; ENTER:", "CONFIRMA A VENDA?", "ENTER Sim", ["Return"])
step("Approved: the sale is stored and its receipt printed; ENTER:", "VENDA APROVADA", "ENTER Continua",
     ["Return"])
step("Back to idle; F2 shows the day report:", "F1 Venda", "ENTER Menu", ["F2"])
step("The day report; ENTER:", "RELATORIO", "ENTER Volta", ["Return"])
step("Back to idle:", "F1 Venda", "ENTER Menu")
log = request(op="log")
print("\nThe terminal's log:")
for line in log.get("lines", []):
    print("  " + line)
request(op="quit")
try:
    with open("RECIBO.IMP", "rb") as f:
        receipts = f.read().decode("iso-8859-1").split("\r\n\r\n")
    print("\nThe last receipt (RECIBO.IMP, the printer's file):")
    for line in [r for r in receipts if r.strip()][-1].split("\r\n"):
        print("  " + line)
except OSError:
    pass
PY

# Online: the host simulator and a terminal that asks it, each in a
# temporary folder of its own (the host on a free port of 127.0.0.1, stopped
# at the end).
if [ -f ../../apps/host/host.py ] && [ -f ../../apps/demo/tests/online_test.py ]; then
  echo "demo: online: the host simulator (apps/host/host.py) on a free port; a chip sale with the PIN, a declined"
  echo "demo: stripe sale, a sale the host answers too late (then its reversal) and the day's settlement"
  python3 ../../apps/demo/tests/online_test.py --print "$PWD/../qxvm" ../apps ../stubs ../assets/config.ini \
    ../../apps/host/host.py ../../apps/demo
fi
