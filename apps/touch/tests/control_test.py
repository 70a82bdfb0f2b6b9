#!/usr/bin/env python3
"""The touch terminal demo without a window, through the control channel.

Runs the demo terminals' system package on the "QxTouch" settings (a 240 x
320 graphic touch display) with `qxvm --control`, and checks on the
control channel's screenshots that the payment screen is drawn (the logo,
the amount in the large font, the signature box, the green button), that a
touch on the logo reaches its touch area (a green bar appears under it and
the log says "logotipo tocado: 76"), and that a stroke given as a list of
touches on the signature board is drawn and kept when Enter ends it (the
button turns blue, the file SIG1 holds a 1-bit BMP). The display op says
the display is graphic. Pixels are read from the PNG through ImageMagick.

    control_test.py QXVM APPS_DIR STUBS_DIR ASSETS_DIR FONTS_DIR
"""
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts", "tests"))
import qxtestkit  # noqa: E402

GREEN, NAVY, WHITE = (0x20, 0xA0, 0x40), (0x10, 0x20, 0x60), (0xFF, 0xFF, 0xFF)


def fail(message):
    print("touch control_test: FAIL: %s" % message)
    sys.exit(1)


def picture_file(path):
    """A PNG's pixels as (r, g, b), read through ImageMagick."""
    return qxtestkit.Pixels(subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True,
                                           stdout=subprocess.PIPE).stdout)


def main():
    qxvm, apps, stubs, assets, fonts = sys.argv[1:6]
    if not shutil.which("convert"):
        print("touch control_test: ImageMagick's convert is missing (scripts/bootstrap.sh installs it)")
        return qxtestkit.SKIP
    folder = tempfile.mkdtemp(prefix="qxvm-touch-control-")
    try:
        qxtestkit.install_terminal(folder, apps, ("qxvm.qxtar", "demo.qxtar", "touch.qxtar"), stubs, assets,
                                   "config-touch.ini", ("logo.bmp",), fonts)
        terminal = qxtestkit.Control(qxvm, folder)

        def request(**fields):
            reply = terminal.send(**fields)
            if reply is None:
                fail("the terminal ended")
            return reply

        def picture(name):
            path = os.path.join(folder, name)
            reply = request(op="screenshot", path=path)
            if not reply.get("ok") or reply.get("width") != 240 or reply.get("height") != 320:
                fail("screenshot: %s" % reply)
            return picture_file(path)

        def wait_for(predicate, what):
            shot = None
            for _ in range(100):
                shot = picture("shot.png")
                if predicate(shot):
                    return shot
                time.sleep(0.1)
            fail(what)

        reply = request(op="display")
        if reply.get("graphic") is not True:
            fail("the display op does not say the display is graphic: %s" % reply)
        # The payment screen: the logo's dark plate, the amount, the box, the green button.
        shot = wait_for(lambda s: s.count(GREEN, 20, 280, 220, 312) > 3000, "no payment screen")
        if shot.dark(20, 4, 220, 60) < 3000:
            fail("no logo at the top")
        if shot.count(NAVY, 0, 92, 240, 145) < 500:
            fail("no amount in the large font")
        if shot.count(WHITE, 11, 173, 229, 267) != 218 * 94:
            fail("the signature box is not empty")
        # A touch on the logo: its touch area gives the key 'L' (76).
        request(op="touch", x=120, y=30)
        wait_for(lambda s: s.count(GREEN, 20, 64, 220, 68) == 800, "the logo's touch area did not answer")
        # ASSINAR, then a stroke in the box, then Enter.
        request(op="touch", x=120, y=296)
        wait_for(lambda s: s.count(NAVY, 9, 171, 231, 173) > 400, "the signature box did not take the pen")
        points = [[30 + 3 * i, 220 + int(round(20 * math.sin(i / 6.0)))] for i in range(60)]
        reply = request(op="touch", points=points)
        if not reply.get("ok"):
            fail("the stroke was not taken: %s" % reply)
        # Keys count once the pen has rested half a second.
        time.sleep(0.7)
        request(op="keys", keys=["Return"])
        shot = wait_for(lambda s: s.count(NAVY, 20, 280, 220, 312) > 3000, "the signature was not kept")
        if shot.dark(11, 173, 229, 267) < 150:
            fail("no stroke in the signature box")
        lines = request(op="log").get("lines", [])
        for wanted in ("logotipo tocado: 76", "assinatura: "):
            if not any(wanted in line for line in lines):
                fail("the log does not say %r: %s" % (wanted, lines))
        reply = request(op="quit")
        if reply.get("exit") != 0:
            fail("quit: %s" % reply)
        with open(os.path.join(folder, "SIG1"), "rb") as f:
            bmp = f.read()
        if bmp[:2] != b"BM" or bmp[28] != 1:
            fail("SIG1 is not a 1-bit BMP")
        print("touch control_test: ok")
        return 0
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
