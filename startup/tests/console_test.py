"""qxvm --console through a pseudo-terminal: the frame, reverse video and
underline, PC keys (digits, Enter, F1, arrows, Esc, Backspace) reaching the
application as terminal key codes, and Ctrl+C shutting the terminal down.
Run by CTest:

    console_test.py QXVM QXC QXPACK CONFIG_INI APP_SOURCE
"""
import os
import pty
import select
import shutil
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "tests"))
from qxtestkit import make_workdir  # noqa: E402

QXVM, QXC, QXPACK, CONFIG, APP = (os.path.abspath(a) for a in sys.argv[1:6])
failures = []


def check(what, condition, detail=""):
    if not condition:
        failures.append(what)
        print(f"FAIL {what}: {detail!r}", flush=True)


class Console:
    def __init__(self, work, locale="C.UTF-8"):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(work)
            env = dict(os.environ, TERM="xterm", LANG=locale, LC_ALL=locale)
            os.execve(QXVM, [QXVM, "--console"], env)
        self.output = b""

    def read_until(self, text, timeout=20):
        """Reads until `text` (bytes) appears after the current mark."""
        end = time.monotonic() + timeout
        while text not in self.output[self.mark:]:
            left = end - time.monotonic()
            if left <= 0:
                return False
            ready, _, _ = select.select([self.fd], [], [], min(left, 0.2))
            if ready:
                try:
                    chunk = os.read(self.fd, 65536)
                except OSError:
                    return False
                if not chunk:
                    return False
                self.output += chunk
        return True

    def type(self, data):
        self.mark = len(self.output)
        os.write(self.fd, data)

    def exit_status(self, timeout=30):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                ready, _, _ = select.select([self.fd], [], [], 0.1)
                if ready:
                    self.output += os.read(self.fd, 65536)
            except OSError:
                pass
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.pid = 0
                return os.waitstatus_to_exitcode(status)
        return None

    def kill(self):
        if self.pid:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)


MENU = """
extern function init() { return true; }
extern function main() {
    var items = List.create();
    List.add(items, "Crédito");
    List.add(items, "Débito");
    Dialogs.selection("PAGAMENTO", items, 1, 0);
}
extern function term() { }
"""


def test_accents():
    """The menu's accented entries as the text terminal's character set
    shows them: UTF-8, ISO 8859-1, and folded on an ASCII terminal."""
    work = make_workdir(QXC, QXPACK, CONFIG, None, MENU)
    try:
        for locale, shown in [("C.UTF-8", " 2 D\u00e9bito".encode()), ("pt_BR.ISO-8859-1", b" 2 D\xe9bito"),
                              ("C", b" 2 Debito ")]:
            console = Console(work, locale)
            try:
                console.mark = 0
                check(f"accents in the {locale} locale", console.read_until(shown), console.output[-400:])
                console.type(b"\x03")
                check(f"Ctrl+C in the {locale} locale", console.exit_status() == 0)
            finally:
                console.kill()
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    test_accents()
    work = make_workdir(QXC, QXPACK, CONFIG, APP)
    console = None
    try:
        console = Console(work)
        console.mark = 0
        check("the application draws", console.read_until(b"CONTROL TEST"), console.output[-400:])
        frame = "\u250c" + "\u2500" * 21 + "\u2510"
        check("frame of the display's width", console.read_until(frame.encode()), console.output[-400:])
        # The application writes its lines one after the other: the console
        # may draw the first before the others are written.
        check("reverse video", console.read_until(b"\x1b[0;7mREVERSE"), console.output[-400:])
        check("underline", console.read_until(b"\x1b[0;4mUNDER"), console.output[-400:])
        check("frame sides", ("\u2502" + "CONTROL TEST" + " " * 9 + "\u2502").encode() in console.output)

        cases = [
            (b"2", b"\r", b"ENTER 50"),              # a digit and Enter
            (b"a*", b"\r", b"ENTER 97 42"),          # a letter and a symbol
            (b"\x1bOP", b"\r", b"ENTER 14"),         # F1 (xterm)
            (b"\x1b[12~", b"\r", b"ENTER 15"),       # F2 (vt220)
            (b"\x1b[A\x1b[B\x1b[C\x1b[D", b"\r", b"ENTER 4 3 2 1"),  # arrows
            (b"\x7f\x1b[3~", b"\r", b"ENTER 8 9"),   # Backspace, Delete
        ]
        for keys, enter, shown in cases:
            console.type(keys + enter)
            check(f"keys {keys!r}", console.read_until(shown + b" "), console.output[-300:])
        # A lone Esc is the cancel key once nothing follows it.
        console.type(b"\x1b")
        check("lone Esc", console.read_until(b"KEY 27"), console.output[-300:])
        console.type(b"\r")
        check("lone Esc reached the application", console.read_until(b"ENTER 27 "), console.output[-300:])

        stop_at = len(console.output)
        console.type(b"\x03")  # Ctrl+C
        status = console.exit_status()
        check("Ctrl+C shuts down with status 0", status == 0, status)
        # The stop is the user's, not a run-time error of "main".
        check("no error screen on Ctrl+C", b"ERRO DE EXECU" not in console.output[stop_at:],
              console.output[stop_at:][-400:])
        log = ""
        for name in os.listdir(work):
            if "LG" in name:
                log = open(os.path.join(work, name), "rb").read().decode("latin-1")
        check("the shut-down ran term", "term ran" in log, log[-300:])
    finally:
        if console:
            console.kill()
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print(f"console_test: {len(failures)} failure(s)")
        return 1
    print("console_test: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
