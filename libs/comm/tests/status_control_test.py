#!/usr/bin/env python3
"""The status bar and a socket through qxvm --control, as a user of the
control channel sees them: a system package switches the status line on
with GPRS and a battery, opens a socket to a Python echo peer on 127.0.0.1
when key 1 comes and closes it when key 2 comes. The display's top line and
the reply's "statusBar" icons follow. Run by CTest:

    status_control_test.py QXVM QXC QXPACK CONFIG_INI PEER_PY STUBS_DIR
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts", "tests"))
from qxtestkit import Control, Peer, check, copy_stubs, failures, make_workdir  # noqa: E402

QXVM, QXC, QXPACK, CONFIG, PEER, STUBS = (os.path.abspath(a) for a in sys.argv[1:7])

APP = r'''
use url C "package://libs#comm/comm.wmlsc";
use url Bar "package://libs#ui/status_bar.wmlsc";

extern function init() {
    return true;
}

extern function main() {
    System.sBar(2);
    Bar#start(Bar#ST_BAR_FULL() | Bar#ST_BAR_SOCKET());
    Bar#setCommType(3);
    Bar#refresh(1);
    Display.putString(2, 0, 0, "PRONTO");
    var s = invalid;
    while (true) {
        var key = Keyboard.get(100);
        if (key == 49) {
            s = C#socket("127.0.0.1", Lang.parseInt(System.getenv("test.echo.port")), 6, 5000, false, "", "", "", false);
            if (C#waitConnection(s)) Display.putString(2, 0, 0, "CONECTADO   ");
        }
        if (key == 50) {
            C#disconnect(s);
            Display.putString(2, 0, 0, "DESCONECTADO");
        }
        if (key == 113) return;
        Bar#refresh(1);
    }
}

extern function term() {
}
'''

def main():
    peer = Peer(PEER, "echo")
    port = peer.hello["echo"]
    work = make_workdir(QXC, QXPACK, CONFIG, None, APP)
    copy_stubs(STUBS, work)
    with open(os.path.join(work, "config.ini"), "a") as config:
        config.write("battery.support=1\nbattery.level=5\nwless.support=1\nwless.apn=internet\n"
                     "wless.simcard=8955001\ntest.echo.port=%d\n" % port)
    control = Control(QXVM, work, stderr=subprocess.DEVNULL)
    send = control.send

    try:
        reply = send(op="wait", text="PRONTO", timeout_ms=20000)
        check("the application started", reply.get("ok"), reply)
        # The top line is the status line: the battery, the GPRS signal
        # (31, at column 21 - 7) and the time (column 8); GPRS is not connected.
        display = send(op="display")
        top = display["lines"][0]
        check("signal on the status line", top[14:16] == "31", repr(top))
        check("time on the status line", top[10] == ":", repr(top))
        check("application line 0 is display line 1", display["lines"][3].startswith("PRONTO"), display["lines"])
        check("icons without a socket", display["statusBar"] == "BATTERY_FULL GSM_SIGNAL_VERY_HIGH LINK_OFF",
              display["statusBar"])
        send(op="keys", keys=["1"])
        reply = send(op="wait", text="CONECTADO", timeout_ms=20000)
        check("connected", reply.get("ok"), reply)
        icons = ""
        for _ in range(50):
            icons = send(op="display")["statusBar"]
            if "SOCKET_ON" in icons:
                break
            send(op="wait", text="never shown", timeout_ms=100)
        check("the socket shows", icons == "BATTERY_FULL GSM_SIGNAL_VERY_HIGH LINK_OFF SOCKET_ON", icons)
        send(op="keys", keys=["2"])
        reply = send(op="wait", text="DESCONECTADO", timeout_ms=20000)
        check("disconnected", reply.get("ok"), reply)
        for _ in range(50):
            icons = send(op="display")["statusBar"]
            if "SOCKET_ON" not in icons:
                break
            send(op="wait", text="never shown", timeout_ms=100)
        check("the socket went", icons == "BATTERY_FULL GSM_SIGNAL_VERY_HIGH LINK_OFF", icons)
        shot = os.path.join(work, "status.png")
        reply = send(op="screenshot", path=shot)
        check("screenshot", reply.get("ok") and os.path.getsize(shot) > 0, reply)
        if os.environ.get("QX_KEEP_SCREENSHOT"):
            shutil.copy(shot, os.environ["QX_KEEP_SCREENSHOT"])
        send(op="keys", keys=["q"])
        check("exit status", control.finish() == 0)
    finally:
        control.kill()
        peer.close()
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
