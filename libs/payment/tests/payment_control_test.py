#!/usr/bin/env python3
"""A card payment through qxvm --control, end to end: a system package waits
for a chip card (the reader's wait, which the card op ends), asks for the
PIN and shows what the EMV module reads. The test inserts the card "visa1" (a CARD.DAT it writes) with the control op
"card", types the PIN as keys, reads the display and takes the card out
with "remove_card". Run by CTest:

    payment_control_test.py QXVM QXC QXPACK CONFIG_INI STUBS_DIR
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts", "tests"))
from qxtestkit import Control, check, copy_stubs, failures, make_workdir  # noqa: E402

QXVM, QXC, QXPACK, CONFIG, STUBS = (os.path.abspath(a) for a in sys.argv[1:6])

APP = r'''
use url E "package://libs#emv/emv.wmlsc";

extern function init() {
    return true;
}

// The digits entered: the non-zero bytes of the PIN buffer.
function digits(pin) {
    var n = 0;
    for (var i = 0; i < Buffer.getSize(pin); i++) if (Buffer.get(pin, i) != 0) n++;
    return n;
}

function lastFour(pan) {
    var hex = Buffer.getAsHexString(pan, 0, Buffer.getSize(pan));
    return String.subString(hex, String.length(hex) - 4, 4);
}

extern function main() {
    var h = E#open(0);
    while (true) {
        Display.clear();
        Display.putString(0, 0, 0, "INSIRA O CARTAO");
        // Ten minutes: only the control channel's card op (or 'q') ends it in time.
        var got = E#waitcard(h, 600000);
        while (got != 0) {
            if (got == 113 || got < 0) return;
            got = E#waitcard(h, 600000);
        }
        if (E#check(h) != 0) return;
        E#start(h);
        E#select(h, 1, 0);
        var pin = E#getpin(h, 30, 0, 0, "", "VALOR 19,90\nSENHA:@");
        var pan = E#get(h, 0x5A);
        var amount = E#get(h, 0x9F02);
        var label = E#get(h, 0x50);
        Display.clear();
        if (!isvalid pin || !isvalid pan || !isvalid amount || !isvalid label) {
            Display.putString(0, 0, 0, "RECUSADO");
        } else {
            Display.putString(0, 0, 0, "APROVADO");
            Display.putString(1, 0, 0, "PIN " + digits(List.get(pin, 0)) + " DIGITOS");
            Display.putString(2, 0, 0, "CARTAO **" + lastFour(pan));
            Display.putString(3, 0, 0, "VALOR " + Buffer.getAsHexString(amount, 0, 6));
            Display.putString(4, 0, 0, Buffer.getAsString(label, 0, Buffer.getSize(label)));
        }
        while (E#check(h) == 0) if (Keyboard.get(100) == 113) return;
        Display.putString(5, 0, 0, "CARTAO RETIRADO");
        Keyboard.get(300);
    }
}

extern function term() {
}
'''

def main():
    work = make_workdir(QXC, QXPACK, CONFIG, None, APP)
    copy_stubs(STUBS, work)
    os.makedirs(os.path.join(work, "CHIP", "visa1"))
    with open(os.path.join(work, "CHIP", "visa1", "CARD.DAT"), "w") as f:
        f.write("5A,8,4761739001010119\n9F02,6,000000001990\n50,4,56495341\n")
    control = Control(QXVM, work, stderr=subprocess.DEVNULL)
    send = control.send

    try:
        # The control channel drives the reader once it removes the card:
        # the card folder alone no longer counts as inserted.
        check("remove_card", send(op="remove_card").get("ok"))
        reply = send(op="wait", text="INSIRA O CARTAO", timeout_ms=20000)
        check("the application waits for a card", reply.get("ok"), reply)
        bad = send(op="card", kind="chip", name="../x")
        check("a path is refused", not bad.get("ok") and "name" in bad.get("error", ""), bad)
        bad = send(op="card", kind="swipe", name="visa1")
        check("an unknown kind is refused", not bad.get("ok"), bad)
        check("card", send(op="card", kind="chip", name="visa1").get("ok"))
        reply = send(op="wait", text="SENHA:", timeout_ms=20000)
        check("PIN prompt", reply.get("ok"), reply)
        send(op="keys", keys=["1", "2", "3", "4", "Return"])
        reply = send(op="wait", text="APROVADO", timeout_ms=20000)
        check("approved", reply.get("ok"), reply)
        reply = send(op="wait", text="VISA", timeout_ms=20000)  # the last line written
        check("the card's label shown", reply.get("ok"), reply)
        lines = send(op="display")["lines"]
        check("PIN length", lines[1].startswith("PIN 4 DIGITOS"), lines)
        check("card read", lines[2].startswith("CARTAO **0119"), lines)
        check("amount read", lines[3].startswith("VALOR 0x000000001990"), lines)
        check("label read", lines[4].startswith("VISA"), lines)
        check("no PIN digit shown", not any("1234" in l for l in lines), lines)
        check("remove_card", send(op="remove_card").get("ok"))
        reply = send(op="wait", text="CARTAO RETIRADO", timeout_ms=20000)
        check("the card went", reply.get("ok"), reply)
        reply = send(op="wait", text="INSIRA O CARTAO", timeout_ms=20000)
        check("waits again", reply.get("ok"), reply)
        send(op="keys", keys=["q"])
        check("exit status", control.finish() == 0)
    finally:
        control.kill()
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
