#!/usr/bin/env python3
"""The demo terminal in its window, under a virtual X server.

Opens the window on the demo application, clicks the skin's keys (their
areas are read from the skin's config.ini) for a sale of 19,90 by debit card,
and compares the display area of screenshots with the text the payment menu,
the confirmation and the approval screen must show: cell by cell, a cell
holding a character has ink and a blank cell has none; on a reverse-video
line the line is dark and the characters are light. The sale's receipt must
then show on the printer strip: a window at the right edge of the terminal,
as high as it, of paper colour with lines of ink. With the environment
variable QXVM_WINDOW_SHOT set, a picture of the whole screen is written there. The screen is polled;
clicks are paced a little apart so that each is one press of a key. Uses
Xvfb, xdotool and ImageMagick.

    window_test.py QXVM APPS_DIR STUBS_DIR ASSETS_DIR
"""
import configparser
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts", "tests"))
import qxtestkit  # noqa: E402

SKIP = 77
# What the approval screen of the first sale shows (21 x 8), and which lines
# are in reverse video. The approval code's six digits are all ink.
APPROVED = dict(enumerate([
    "   VENDA APROVADA    ",
    "",
    "Valor R$        19,90",
    "Autorizacao    ######",
    "NSU            000001",
    "",
    "",
    "ENTER Continua",
]))
# The payment menu's entries, the first highlighted.
PAYMENT_MENU = {1: "[1]Cr#dito", 2: " 2 D#bito", 3: " 3 Voucher"}


ERRORS = []  # the file of the program's messages, shown when the test fails


def fail(message):
    print("window_test: FAIL: %s" % message)
    for name in ERRORS:
        with open(name, "rb") as f:
            print(f.read()[-2000:].decode("utf-8", "replace"))
    sys.exit(1)


def run(args, **kw):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, **kw).stdout


class Screen(qxtestkit.Pixels):
    """A part of the screen, read through ImageMagick's PPM output."""

    def __init__(self, display, x, y, width, height):
        super().__init__(run(["import", "-display", display, "-window", "root", "-crop",
                              "%dx%d+%d+%d" % (width, height, x, y), "-depth", "8", "ppm:-"]))

    def dark(self, x, y):
        """Whether the pixel has no channel as bright as 100."""
        return max(self.at(x, y)) < 100


def cell_ink(screen, left, top, cell_w, cell_h, column, line):
    """(dark pixels, light pixels) inside one text cell, less its last pixel row
    (the gap between lines, never reversed)."""
    dark = light = 0
    for y in range(top + line * cell_h, top + (line + 1) * cell_h - 1):
        for x in range(left + (column * cell_w) // 1000, left + ((column + 1) * cell_w) // 1000):
            if screen.dark(x, y):
                dark += 1
            else:
                light += 1
    return dark, light


def mismatches(screen, area, columns, rows, expected, reverse):
    """Cells whose ink disagrees with the expected lines (a dict: line number ->
    text; lines not in it are not looked at), as (line, column, character)."""
    left, top, width, height = area
    cell_w = width * 1000 // columns  # the text may use less than the whole area
    cell_h = height // rows
    # A reverse line spans the display's columns: its dark run gives where the
    # centred text starts and the cell width.
    if reverse:
        y = top + min(reverse) * cell_h + cell_h // 2
        xs = [x for x in range(left, left + width) if screen.dark(x, y)]
        if xs:
            left = xs[0]
            cell_w = (xs[-1] - xs[0] + 1) * 1000 // columns
    wrong = []
    for line, text in sorted(expected.items()):
        text = text.ljust(columns)
        for column in range(columns):
            dark, light = cell_ink(screen, left, top, cell_w, cell_h, column, line)
            blank = text[column] == " "
            if line in reverse:
                ok = light == 0 if blank else (light > 0 and dark > 0)
            else:
                ok = dark == 0 if blank else dark > 0
            if not ok:
                wrong.append((line, column, text[column]))
    return wrong


def skin_size(bmp):
    """Width and height of the skin's picture (a BMP file's header)."""
    with open(bmp, "rb") as f:
        header = f.read(26)
    return int.from_bytes(header[18:22], "little"), int.from_bytes(header[22:26], "little")


# The paper's colour (#FFFFE0).
def paper(pixel):
    r, g, b = pixel
    return r > 240 and g > 240 and 200 < b < 240


def check_strip(display, env, wx, wy, size):
    """The printer strip: a window named "QxVM Impressora" at the right edge
    of the terminal window, as high as the skin, showing paper with ink: the
    receipt's lines."""
    width, height = size
    strip = []
    for _ in range(100):
        strip = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "QxVM Impressora"], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout.split()
        if strip:
            break
        time.sleep(0.1)
    if not strip:
        fail("no printer strip appeared")
    shell = run(["xdotool", "getwindowgeometry", "--shell", strip[0]], env=env, text=True)
    where = dict(line.split("=", 1) for line in shell.split())
    sx, sy, sw, sh = int(where["X"]), int(where["Y"]), int(where["WIDTH"]), int(where["HEIGHT"])
    if (sx, sy) != (wx + width, wy) or sh < height or sw < 100:
        fail("the strip is at %d,%d (%d x %d), not beside the window at %d,%d" % (sx, sy, sw, sh, wx + width, wy))
    # The paper shows the receipt: rows of paper colour crossed by ink.
    for _ in range(50):
        screen = Screen(display, sx, sy, sw, sh)
        pixels = [(screen.pixels[3 * i], screen.pixels[3 * i + 1], screen.pixels[3 * i + 2])
                  for i in range(screen.width * screen.height)]
        papers = sum(1 for p in pixels if paper(p))
        ink_rows = sum(1 for y in range(screen.height) if any(screen.dark(x, y) for x in range(screen.width)))
        if papers > screen.width * screen.height // 2 and ink_rows >= 12 * 8:
            return
        time.sleep(0.2)
    fail("the strip shows no receipt (%d paper pixels, %d rows with ink)" % (papers, ink_rows))


def main():
    qxvm, apps, stubs, assets = sys.argv[1:5]
    for tool in ("Xvfb", "xdotool", "import"):
        if not shutil.which(tool):
            print("window_test: %s is missing (scripts/bootstrap.sh installs it)" % tool)
            return SKIP
    folder = tempfile.mkdtemp(prefix="qxvm-demo-window-")
    procs = []
    try:
        for name in ("qxvm.qxtar", "demo.qxtar"):
            shutil.copy(os.path.join(apps, name), folder)
        for name in os.listdir(stubs):
            if name.endswith(".qxtar"):
                shutil.copy(os.path.join(stubs, name), folder)
        for name in ("config.ini", "skins.lst", "icon.ico"):
            shutil.copy(os.path.join(assets, name), folder)
        config = configparser.ConfigParser(strict=False, interpolation=None)
        config.read(os.path.join(folder, "config.ini"), encoding="latin-1")
        geometry = config[config["General"]["skinName"]]
        columns, rows = int(geometry["NumColDisp"]), int(geometry["NumLinDisp"])
        area, keys = qxtestkit.skin_geometry(os.path.join(folder, "config.ini"))

        # A virtual X server on a display it picks itself.
        xvfb, display = qxtestkit.start_xvfb("1100x700")
        procs.append(xvfb)
        if not display:
            fail("the virtual X server did not start")
        env = dict(os.environ, DISPLAY=display)

        # The program's own messages go to a file (a pipe nobody reads could fill and stop it).
        errors = open(os.path.join(folder, "stderr.txt"), "wb")
        ERRORS.append(errors.name)
        terminal = subprocess.Popen([qxvm], cwd=folder, env=env, stdout=subprocess.DEVNULL, stderr=errors)
        procs.append(terminal)
        found = qxtestkit.find_window(env)
        if not found:
            fail("no window appeared")
        window, wx, wy = found
        area = (wx + area[0], wy + area[1], area[2], area[3])

        def shot():
            return Screen(display, area[0], area[1], area[2], area[3])

        def wait_for(predicate, what):
            for _ in range(100):
                screen = shot()
                if predicate(screen):
                    return screen
                time.sleep(0.2)
            fail(what())

        def click(name):
            x, y = keys[name]
            run(["xdotool", "mousemove", str(wx + x), str(wy + y), "click", "1"], env=env)
            time.sleep(0.15)

        last = []

        def showing(expected, reverse):
            def check(screen):
                last[:] = mismatches(screen, (0, 0, area[2], area[3]), columns, rows, expected, reverse)
                return not last
            return check

        # The idle screen: its title bar (reverse video) on line 0.
        title_y = area[3] // rows // 2
        wait_for(lambda s: any(s.dark(x, title_y) for x in range(area[2])), lambda: "no idle screen")
        # The prompts keep the keys that come early; the menu empties the key
        # buffer when it opens, so its keys wait for it.
        click("keyF1")
        for key in "1990":
            click("key" + key)
        click("keyEnter")
        for key in "4111111111111111":
            click("key" + key)
        click("keyEnter")
        wait_for(showing(PAYMENT_MENU, {1}), lambda: "no payment menu; cells that differ (line, column, "
                 "expected): %s" % last)
        click("key2")  # Debito
        click("keyEnter")
        wait_for(showing({0: "  CONFIRMA A VENDA?  ", 7: "ENTER Sim  CANCEL Nao"}, {0}),
                 lambda: "no confirmation screen; cells that differ: %s" % last)
        click("keyEnter")  # confirms the sale
        wait_for(showing(APPROVED, {0}), lambda: "the display area does not show the approval screen; "
                 "cells that differ (line, column, expected): %s" % last)
        check_strip(display, env, wx, wy, skin_size(os.path.join(assets, "qxpos.bmp")))
        if os.environ.get("QXVM_WINDOW_SHOT"):
            run(["import", "-display", display, "-window", "root", os.environ["QXVM_WINDOW_SHOT"]])
        print("window_test: ok")
        return 0
    finally:
        qxtestkit.stop_processes(procs)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
