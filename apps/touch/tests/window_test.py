#!/usr/bin/env python3
"""The touch terminal demo in its window, under a virtual X server.

Opens the "QxTouch" skin's window on the demo terminals' system package,
and checks on the window's pixels that the payment screen is drawn in the
display area (the logo's dark plate, the amount in the large font, the
green button); that a click on the logo, a drawn picture with a touch tag,
delivers its tag (a green bar appears under it and the log "$LG$" says
"logotipo tocado: 76"); and that a stroke dragged with the mouse on the
signature board is drawn and, after the skin's ENTER key, kept (the button
turns blue, the log says "assinatura: "). Uses Xvfb, xdotool and
ImageMagick. With a sixth argument the last picture of the screen is also
written there as PNG.

    window_test.py QXVM APPS_DIR STUBS_DIR ASSETS_DIR FONTS_DIR [PICTURE.png]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts", "tests"))
import qxtestkit  # noqa: E402

GREEN, NAVY = (0x20, 0xA0, 0x40), (0x10, 0x20, 0x60)
ERRORS = []  # the file of the program's messages, shown when the test fails


def fail(message):
    print("touch window_test: FAIL: %s" % message)
    for name in ERRORS:
        with open(name, "rb") as f:
            print(f.read()[-2000:].decode("utf-8", "replace"))
    sys.exit(1)


def run(args, **kw):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, **kw).stdout


def screen_part(display, x, y, width, height):
    """A part of the screen as (r, g, b), read through ImageMagick's PPM output."""
    return qxtestkit.Pixels(run(["import", "-display", display, "-window", "root", "-crop",
                                 "%dx%d+%d+%d" % (width, height, x, y), "-depth", "8", "ppm:-"]))


def main():
    qxvm, apps, stubs, assets, fonts = sys.argv[1:6]
    picture = sys.argv[6] if len(sys.argv) > 6 else ""
    tool = qxtestkit.missing_tool("Xvfb", "xdotool", "import")
    if tool:
        print("touch window_test: %s is missing (scripts/bootstrap.sh installs it)" % tool)
        return qxtestkit.SKIP
    folder = tempfile.mkdtemp(prefix="qxvm-touch-window-")
    procs = []
    try:
        qxtestkit.install_terminal(folder, apps, ("qxvm.qxtar", "demo.qxtar", "touch.qxtar"), stubs, assets,
                                   "config-touch.ini", ("skins.lst", "icon.ico", "logo.bmp"), fonts)
        area, keys = qxtestkit.skin_geometry(os.path.join(folder, "config.ini"))
        enter = keys["keyEnter"]

        xvfb, display = qxtestkit.start_xvfb("800x800")
        procs.append(xvfb)
        if not display:
            fail("the virtual X server did not start")
        env = dict(os.environ, DISPLAY=display)

        errors = open(os.path.join(folder, "stderr.txt"), "wb")
        ERRORS.append(errors.name)
        terminal = subprocess.Popen([qxvm], cwd=folder, env=env, stdout=subprocess.DEVNULL, stderr=errors)
        procs.append(terminal)
        found = qxtestkit.find_window(env)
        if not found:
            fail("no window appeared")
        window, wx, wy = found
        dx, dy = wx + area[0], wy + area[1]

        def shot():
            return screen_part(display, dx, dy, area[2], area[3])

        def wait_for(predicate, what):
            for _ in range(100):
                screen = shot()
                if predicate(screen):
                    return screen
                time.sleep(0.2)
            fail(what)

        def click_display(x, y):
            run(["xdotool", "mousemove", str(dx + x), str(dy + y), "click", "1"], env=env)

        # The payment screen.
        screen = wait_for(lambda s: s.count(GREEN, 20, 280, 220, 312) > 3000, "no payment screen in the window")
        if screen.dark(20, 4, 220, 60) < 3000:
            fail("no logo in the window")
        if screen.count(NAVY, 0, 92, 240, 145) < 500:
            fail("no amount in the large font in the window")
        # A click on the logo: its touch tag.
        click_display(120, 30)
        wait_for(lambda s: s.count(GREEN, 20, 64, 220, 68) == 800, "a click on the logo gave no touch")
        # ASSINAR, a stroke dragged in the box, then the skin's ENTER key.
        click_display(120, 296)
        wait_for(lambda s: s.count(NAVY, 9, 171, 231, 173) > 400, "the signature box did not take the pen")
        drag = ["xdotool", "mousemove", str(dx + 30), str(dy + 230), "mousedown", "1"]
        for i in range(1, 41):
            drag += ["mousemove", str(dx + 30 + 4 * i), str(dy + 230 + (15 if (i // 10) % 2 else -15))]
            drag += ["sleep", "0.02"]
        drag += ["mouseup", "1"]
        run(drag, env=env)
        time.sleep(0.8)  # keys count once the pen has rested half a second
        run(["xdotool", "mousemove", str(wx + enter[0]), str(wy + enter[1]), "click", "1"], env=env)
        screen = wait_for(lambda s: s.count(NAVY, 20, 280, 220, 312) > 3000, "the signature was not kept")
        if screen.dark(11, 173, 229, 267) < 100:
            fail("no stroke in the signature box")
        if picture:
            run(["import", "-display", display, "-window", "root", picture])
        terminal.terminate()
        terminal.wait(timeout=10)
        with open(os.path.join(folder, "$LG$"), "rb") as f:
            log = f.read().decode("latin-1")
        for wanted in ("logotipo tocado: 76", "assinatura: "):
            if wanted not in log:
                fail("the log does not say %r:\n%s" % (wanted, log[-1500:]))
        print("touch window_test: ok")
        return 0
    finally:
        qxtestkit.stop_processes(procs)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
