#!/usr/bin/env python3
"""An online card sale on the touch terminal in its window, under a virtual
X server, as a person makes it: mouse clicks on the display's buttons and on
the skin's keys.

Starts apps/host/host.py on a free port of 127.0.0.1 and the terminal's
window (the "QxTouch" skin) in a scratch folder with one chip card in its
reader (the only card folder, so no card menu comes). Then: VENDER; the
amount 19,90 on the skin's keys; CONFIRMAR; the card is read at once;
CREDITO; the PIN on the skin's keys and its ENTER; the approved screen. The
printer strip, the window beside the terminal, must then show the receipt:
paper with ink, and QR codes that zbarimg decodes to the host's reference of
the sale. The sale must be in the host's ledger. With the environment
variable QXVM_WINDOW_SHOT set, a picture of the whole screen is written there.
Uses Xvfb, xdotool, ImageMagick and zbarimg.

    online_window_test.py QXVM APPS_DIR STUBS_DIR ASSETS_DIR FONTS_DIR HOST_PY DEMO_SRC
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "scripts", "tests"))
sys.path.insert(0, HERE)
import qxtestkit  # noqa: E402
from online_test import GREEN, NAVY, RUNNING, check, host_and_terminal  # noqa: E402

REFERENCE = "T0000001-000001"  # terminal T0000001, NSU 1


def run(args, **kw):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, **kw).stdout


def grab(display, x, y, width, height, path=None):
    """A part of the screen as pixels, and as a PNG file when path is given."""
    geometry = "%dx%d+%d+%d" % (width, height, x, y)
    if path:
        run(["import", "-display", display, "-window", "root", "-crop", geometry, path])
    return qxtestkit.Pixels(run(["import", "-display", display, "-window", "root", "-crop", geometry,
                                 "-depth", "8", "ppm:-"]))


def paper(pixel):
    """The strip's paper colour (#FFFFE0)."""
    r, g, b = pixel
    return r > 240 and g > 240 and 200 < b < 240


def main():
    qxvm, apps, stubs, assets, fonts, host_py, demo_src = sys.argv[1:8]
    tool = qxtestkit.missing_tool("Xvfb", "xdotool", "import", "convert", "zbarimg")
    if tool:
        print("touch online_window_test: %s is missing (scripts/bootstrap.sh installs it)" % tool)
        return qxtestkit.SKIP
    scratch = tempfile.mkdtemp(prefix="qxvm-touch-online-window-")
    errors_path = os.path.join(scratch, "stderr.txt")
    try:
        host, folder = host_and_terminal(scratch, apps, stubs, assets, fonts, host_py, demo_src)
        for name in ("skins.lst", "icon.ico"):
            shutil.copy(os.path.join(assets, name), folder)
        # One card in the reader: the only card folder.
        shutil.rmtree(os.path.join(folder, "MAG"))
        for name in os.listdir(os.path.join(folder, "CHIP")):
            if name != "VISA_CREDITO":
                shutil.rmtree(os.path.join(folder, "CHIP", name))

        area, keys = qxtestkit.skin_geometry(os.path.join(folder, "config.ini"))

        xvfb, display = qxtestkit.start_xvfb("1024x800")
        RUNNING.append(xvfb)
        check(display, "the virtual X server did not start")
        env = dict(os.environ, DISPLAY=display)
        with open(errors_path, "wb") as errors:
            terminal = subprocess.Popen([qxvm], cwd=folder, env=env, stdout=subprocess.DEVNULL, stderr=errors)
        RUNNING.append(terminal)
        found = qxtestkit.find_window(env)
        check(found, "no window appeared")
        _, wx, wy = found
        dx, dy = wx + area[0], wy + area[1]

        def wait_for(predicate, what):
            for _ in range(150):
                screen = grab(display, dx, dy, area[2], area[3])
                if predicate(screen):
                    return screen
                check(terminal.poll() is None, "the terminal ended while waiting for %s" % what)
                time.sleep(0.2)
            raise AssertionError("the window never showed %s" % what)

        def touch(x, y):
            run(["xdotool", "mousemove", str(dx + x), str(dy + y), "click", "1"], env=env)
            time.sleep(0.15)

        def press(*names):
            for name in names:
                x, y = keys[name]
                run(["xdotool", "mousemove", str(wx + x), str(wy + y), "click", "1"], env=env)
                time.sleep(0.15)

        def wide(colour):
            return lambda s: s.count(colour, 20, 280, 220, 312) > 5000

        wait_for(lambda s: wide(GREEN)(s) and s.count(NAVY, 20, 238, 220, 270) > 5000, "the home screen")
        touch(120, 296)  # VENDER
        red = (0xC0, 0x30, 0x30)
        wait_for(lambda s: s.count(red, 10, 280, 115, 312) > 2500 and s.count(GREEN, 125, 280, 230, 312) > 2500,
                 "the amount screen")
        press("key1", "key9", "key9", "key0")
        time.sleep(0.5)
        touch(180, 296)  # CONFIRMAR
        wait_for(lambda s: all(s.count(NAVY, 20, y, 220, y + 32) > 4000 for y in (150, 192, 234)),
                 "the payment buttons (the card read at once)")
        touch(120, 166)  # CREDITO
        # The PIN entry: four stars beside the label, black on white.
        wait_for(lambda s: s.count((0, 0, 0), 0, 56, 48, 76) > 60, "the PIN entry")
        press("key1", "key2", "key3", "key4")
        wait_for(lambda s: s.count((0, 0, 0), 48, 56, 100, 76) > 40, "the PIN's stars")
        press("keyEnter")
        wait_for(lambda s: s.count(GREEN, 0, 70, 240, 90) > 80 and wide(GREEN)(s), "the approved screen")

        # The strip beside the terminal: paper, ink and the receipt's QR codes.
        strip = qxtestkit.find_window(env, "QxVM Impressora", tries=100)
        check(strip, "no printer strip appeared")
        shell = run(["xdotool", "getwindowgeometry", "--shell", strip[0]], env=env, text=True)
        where = dict(line.split("=", 1) for line in shell.split())
        sx, sy, sw, sh = int(where["X"]), int(where["Y"]), int(where["WIDTH"]), int(where["HEIGHT"])
        check(sx >= wx + area[0] + area[2] and sw >= 100, "the strip is at %d,%d (%d x %d)" % (sx, sy, sw, sh))
        picture = os.path.join(scratch, "strip.png")
        decoded = ""
        for _ in range(50):
            pixels = grab(display, sx, sy, sw, sh, picture)
            papers = sum(1 for y in range(0, sh, 2) for x in range(0, sw, 2) if paper(pixels.at(x, y)))
            decoded = subprocess.run(["zbarimg", "--quiet", "--raw", picture], capture_output=True,
                                     text=True).stdout.split()
            if papers > (sw // 2) * (sh // 2) // 2 and pixels.dark(0, 0, sw, sh) > 2000 and decoded:
                break
            time.sleep(0.2)
        check(decoded and set(decoded) == {REFERENCE},
              "the strip's QR codes read %r, not the sale's reference %s" % (decoded, REFERENCE))
        ledger = host.ledger()
        check(1 in ledger and ledger[1]["amount"] == 1990 and ledger[1]["ref"] == REFERENCE,
              "the host's ledger: %s" % ledger)
        shot = os.environ.get("QXVM_WINDOW_SHOT")
        if shot:
            run(["import", "-display", display, "-window", "root", shot])
        terminal.terminate()
        terminal.wait(timeout=20)
        print("touch online_window_test: ok")
        return 0
    except AssertionError as e:
        print("touch online_window_test: FAIL: %s" % e)
        if os.path.exists(errors_path):
            with open(errors_path, "rb") as f:
                print(f.read()[-2000:].decode("utf-8", "replace"))
        return 1
    finally:
        qxtestkit.end_scratch(scratch, RUNNING)

if __name__ == "__main__":
    sys.exit(main())
