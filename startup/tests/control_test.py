"""qxvm --control: every op of the JSON-lines channel, malformed requests,
an unknown key, the application ending by itself, quit and the end of the
input. Run by CTest:

    control_test.py QXVM QXC QXPACK CONFIG_INI APP_SOURCE
"""
import json
import os
import queue
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "tests"))
from qxtestkit import make_workdir, read_png  # noqa: E402

QXVM, QXC, QXPACK, CONFIG, APP = (os.path.abspath(a) for a in sys.argv[1:6])
COLS, LINES = 21, 8
failures = []
processes = []


def check(what, condition, detail=""):
    if not condition:
        failures.append(f"{what}: {detail}")
        print(f"FAIL {what}: {detail}", flush=True)


class Control:
    """One qxvm --control process; every line it writes on stdout must be a
    JSON object."""

    def __init__(self, work, stderr=subprocess.DEVNULL):
        env = dict(os.environ, QXVM_SCREENSHOT=os.path.join(work, "signal.png"))
        self.proc = subprocess.Popen([QXVM, "--control"], cwd=work, env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=stderr)
        processes.append(self.proc)
        self.replies = queue.Queue()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            self.replies.put(raw.decode("utf-8"))
        self.replies.put(None)

    def reply(self, timeout=30):
        line = self.replies.get(timeout=timeout)
        assert line is not None, "qxvm closed its output"
        obj = json.loads(line)
        assert isinstance(obj, dict) and line.endswith("\n"), line
        return obj

    def send_line(self, text):
        self.proc.stdin.write(text.encode("utf-8") + b"\n")
        self.proc.stdin.flush()
        return self.reply()

    def send(self, **request):
        return self.send_line(json.dumps(request))

    def send_bytes(self, data):
        """Sends raw bytes (they end the request line themselves)."""
        self.proc.stdin.write(data)
        self.proc.stdin.flush()
        return self.reply()

    def wait(self, text, timeout_ms=15000):
        return self.send(op="wait", text=text, timeout_ms=timeout_ms)

    def close(self):
        self.proc.stdin.close()

    def exit_status(self, timeout=30):
        return self.proc.wait(timeout=timeout)


def pad(text):
    return text + " " * (COLS - len(text))


def log_text(work):
    for name in os.listdir(work):
        if "LG" in name:
            with open(os.path.join(work, name), "rb") as f:
                return f.read().decode("latin-1")
    return ""


def test_session(work):
    c = Control(work)
    r = c.wait("CONTROL TEST")
    check("wait finds the text", r.get("ok") is True, r)
    check("wait gives the lines", len(r.get("lines", [])) == LINES, r)
    c.wait("UNDER")  # the screen's last text: the whole screen is drawn

    r = c.send(op="display")
    check("display ok", r.get("ok") is True and r.get("backlight") is True, r)
    check("display lines padded", r["lines"][0] == pad("CONTROL TEST") and all(len(l) == COLS for l in r["lines"]), r)
    check("reverse attributes", r["attrs"][1] == "2" * 7 + "0" * 14, r["attrs"][1])
    check("underline attributes", r["attrs"][2] == "00" + "1" * 5 + "0" * 14, r["attrs"][2])
    check("normal attributes", r["attrs"][0] == "0" * COLS, r["attrs"][0])

    # Keys as the PC keyboard gives them, converted by the key reader.
    r = c.send(op="keys", keys=["2", "0", "0", "Return"])
    check("keys ok", r == {"ok": True}, r)
    r = c.wait("ENTER 50 48 48")
    check("digits and Return reach the application", r.get("ok") is True, r)
    # settle_ms: the reply comes once the keys are read and the display is
    # still, with the screen they led to (no wait needed). The quiet time is
    # generous: a loaded machine may draw late after taking the key.
    r = c.send(op="keys", keys=["4", "Return"], settle_ms=2000, timeout_ms=20000)
    check("keys with settle_ms", r.get("ok") is True and r["lines"][5] == pad("ENTER 52")
          and r["lines"][3] == pad("KEY 13") and len(r.get("attrs", [])) == LINES and "pending" not in r, r)
    for keys, shown in [(["F1", "Escape", "Shift_L", "Up", "KP_Enter"], "ENTER 14 27 6 4"),
                        (["BackSpace", "Delete", "a", "*", "#", "Return"], "ENTER 8 9 97 42 35"),
                        (["F12", "Left", "Right", "Down", "Home", "Return"], "ENTER 25 1 2 3 10"),
                        (["End", "Insert", "\u00e7", "Return"], "ENTER 11 7 231")]:
        r = c.send(op="keys", keys=keys)
        check(f"keys {keys} ok", r.get("ok") is True, r)
        r = c.wait(shown)
        check(f"keys {keys} give the terminal's key codes", r.get("ok") is True, r)

    # An unknown name pushes nothing, not even the keys before it.
    c.send(op="keys", keys=["7"])
    r = c.send(op="keys", keys=["2", "NoSuchKey"])
    check("unknown key", r == {"ok": False, "error": "unknown key: NoSuchKey"}, r)
    c.send(op="keys", keys=["Return"])
    r = c.wait("ENTER 55")
    check("unknown key pushed nothing", r.get("ok") is True and r["lines"][5] == pad("ENTER 55"), r)

    # Malformed requests get an error and the channel goes on.
    for line, error in [("", None), ("   ", None), ("this is not json", None), ("[1, 2]", None), ('{"op": 5}', None),
                        ('{"keys": []}', None), ('{"op": "bogus"}', "unknown op: bogus"),
                        ('{"op": "keys", "keys": "2"}', None), ('{"op": "keys", "keys": [2]}', None),
                        ('{"op": "wait"}', None), ('{"op": "wait", "text": "X", "timeout_ms": -1}', None),
                        ('{"op": "touch", "x": -1, "y": 0}', None), ('{"op": "touch", "x": 128, "y": 0}', None),
                        ('{"op": "touch", "x": 1.5, "y": 0}', None), ('{"op": "screenshot"}', None),
                        ('{"op": "display"} trailing', None)]:
        r = c.send_line(line)
        check(f"malformed {line!r}", r.get("ok") is False and isinstance(r.get("error"), str) and r["error"], r)
        if error:
            check(f"error text of {line!r}", r.get("error") == error, r)
    r = c.send(op="display", id=7)
    check("still usable, id echoed", r.get("ok") is True and r.get("id") == 7, r)

    r = c.send(op="wait", text="NEVER ON SCREEN", timeout_ms=150)
    check("wait times out", r.get("ok") is False and r.get("error") == "timeout" and len(r["lines"]) == LINES, r)

    r = c.send(op="touch", x=10, y=20)
    check("touch", r == {"ok": True}, r)
    r = c.send(op="touch", x=127, y=63)
    check("touch at the last pixel", r == {"ok": True}, r)

    r = c.send(op="log")
    lines = r.get("lines", [])
    check("log ok", r.get("ok") is True, r)
    check("log has the application's lines", any(l.endswith("main started") for l in lines)
          and any(l.endswith("entered 50 48 48") for l in lines), lines)
    r = c.send(op="log")
    check("log gives only new lines", not any(l.endswith("main started") for l in r.get("lines", [])), r)

    shot = os.path.join(work, "shot.png")
    r = c.send(op="screenshot", path=shot)
    check("screenshot", r.get("ok") is True and r.get("width") == 216 and r.get("height") == 128, r)
    w, h, px = read_png(shot)
    check("screenshot size", (w, h) == (216, 128), (w, h))
    row = lambda line: px[line * 16 + 8]  # noqa: E731  (the middle of a text line: 128 / 8 = 16 pixels)
    dark = lambda p: max(p) < 100  # noqa: E731
    check("backlight colour", px[0][w - 1] == (255, 255, 255), px[0][w - 1])
    check("text on line 0", any(dark(p) for p in row(0)[:120]), "no ink")
    check("line 6 empty", not any(dark(p) for p in row(6)), "ink on an empty line")
    # The reverse cells are black behind the white letters; the rest of the line is not.
    # The text grid is centred: the bar starts at the left margin, well inside the area.
    start = next((x for x, p in enumerate(row(1)) if dark(p)), w)
    check("reverse bar on line 1", 4 <= start <= 40 and sum(dark(p) for p in row(1)[start:start + 50]) >= 25
          and not any(dark(p) for p in row(1)[start + 80:]), "no bar")

    # SIGUSR1: the same picture, in the file QXVM_SCREENSHOT names.
    c.proc.send_signal(signal.SIGUSR1)
    signalled = os.path.join(work, "signal.png")
    # The first picture loads the fonts: slow on a loaded machine.
    wait_for(lambda: os.path.exists(signalled), seconds=30)
    check("SIGUSR1 picture", os.path.exists(signalled) and read_png(signalled)[:2] == (216, 128))
    r = c.send(op="display")
    check("SIGUSR1 leaves the channel alone", r.get("ok") is True, r)

    r = c.send(op="quit")
    check("quit", r == {"ok": True, "exit": 0}, r)
    check("quit ends the process", c.exit_status() == 0)
    check("nothing more on stdout", c.replies.get(timeout=10) is None)
    check("quit ran term", "term ran" in log_text(work), "no 'term ran' in the log")


def wait_for(condition, seconds=30):
    """Polls condition every 50 ms until it holds; its last value."""
    for _ in range(int(seconds * 20)):
        if condition():
            return True
        time.sleep(0.05)
    return condition()


def is_png(path):
    with open(path, "rb") as f:
        return f.read(8) == b"\x89PNG\r\n\x1a\n"


def test_pictures_never_block(work):
    """Pictures go through the writer of every output: a named pipe is
    refused at once (the channel and the signal's thread go on), a symbolic
    link keeps pointing at the file it names, no fixed temporary name is
    used (a link or a pipe there changes nothing)."""
    errors = os.path.join(work, "stderr.txt")
    with open(errors, "wb") as err:
        c = Control(work, stderr=err)
    c.wait("CONTROL TEST")
    # The screenshot op onto a named pipe nobody reads.
    os.mkfifo(os.path.join(work, "pipe.png"))
    r = c.send(op="screenshot", path="pipe.png")
    check("screenshot onto a named pipe", r.get("ok") is False and "named pipe" in r.get("error", ""), r)
    r = c.send(op="display")
    check("the channel answers after a named pipe", r.get("ok") is True, r)

    # SIGUSR1 with a link and a pipe at the old fixed temporary name.
    victim = os.path.join(work, "victim.txt")
    with open(victim, "w") as f:
        f.write("keep me")
    signalled = os.path.join(work, "signal.png")
    os.symlink(victim, signalled + ".part")
    c.proc.send_signal(signal.SIGUSR1)
    check("SIGUSR1 picture beside a link at .part", wait_for(lambda: os.path.exists(signalled)) and is_png(signalled))
    with open(victim) as f:
        check("the file a link at .part names is left alone", f.read() == "keep me")
    os.remove(signalled + ".part")
    os.mkfifo(signalled + ".part")
    os.remove(signalled)
    c.proc.send_signal(signal.SIGUSR1)
    check("SIGUSR1 picture beside a pipe at .part", wait_for(lambda: os.path.exists(signalled)) and is_png(signalled))

    # A link at the picture's name keeps pointing at its file, which gets the picture.
    os.remove(signalled)
    target = os.path.join(work, "target.png")
    os.symlink(target, signalled)
    c.proc.send_signal(signal.SIGUSR1)
    check("SIGUSR1 through a link", wait_for(lambda: os.path.exists(target)) and is_png(target)
          and os.path.islink(signalled))

    # A named pipe at the picture's name: refused, said on stderr.
    os.remove(signalled)
    os.mkfifo(signalled)
    c.proc.send_signal(signal.SIGUSR1)
    said = lambda: "screenshot not written" in open(errors, encoding="utf-8", errors="replace").read()  # noqa: E731
    check("SIGUSR1 onto a named pipe is refused", wait_for(said), open(errors, errors="replace").read())
    check("the named pipe stays", stat.S_ISFIFO(os.lstat(signalled).st_mode))
    check("no temporary file is left", not any(n.startswith(".signal.png.") for n in os.listdir(work)),
          os.listdir(work))
    r = c.send(op="quit")
    check("quit after pictures onto named pipes", r == {"ok": True, "exit": 0}, r)
    check("the process ends after quit", c.exit_status() == 0)


def test_application_ends(work):
    c = Control(work)
    c.wait("CONTROL TEST")
    c.send(op="keys", keys=["q"])
    r = {}
    for _ in range(200):
        r = c.send(op="display")
        if r.get("ended"):
            break
        time.sleep(0.05)
    check("end reported", r.get("ended") is True and r.get("exit") == 0 and r.get("ok") is True, r)
    r = c.send(op="wait", text="NOT THERE", timeout_ms=5000)
    check("wait after the end", r.get("ok") is False and r.get("ended") is True, r)
    r = c.send(op="keys", keys=["1", "2"], settle_ms=100)
    check("keys with settle_ms after the end", r.get("ok") is False and r.get("error") == "the application has ended"
          and r.get("pending") == 2 and r.get("ended") is True and len(r.get("lines", [])) == LINES, r)
    r = c.send(op="quit")
    check("quit after the end", r.get("ok") is True and r.get("exit") == 0, r)
    check("exit status after the end", c.exit_status() == 0)


def test_end_of_input(work):
    c = Control(work)
    c.wait("CONTROL TEST")
    c.close()
    check("end of input quits", c.exit_status() == 0)
    r = c.reply()
    check("end of input reply", r == {"ok": True, "exit": 0}, r)
    check("end of input ran term", "term ran" in log_text(work))


def wait_ended(c):
    """Asks for the display until a reply says the terminal ended (10 s at most)."""
    r = {}
    for _ in range(200):
        r = c.send(op="display")
        if r.get("ended"):
            break
        time.sleep(0.05)
    return r


def test_no_start():
    work = make_workdir(QXC, QXPACK, CONFIG, None, "extern function init() { return false; }\n"
                        "extern function main() { }\nextern function term() { }\n")
    try:
        c = Control(work)
        r = wait_ended(c)
        check("a terminal that did not start", r.get("ended") is True and r.get("exit") == 1
              and "did not start" in r.get("message", ""), r)
        c.close()
        check("exit status 1", c.exit_status() == 1)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def test_no_system_package():
    work = tempfile.mkdtemp(prefix="qxvm-headless-")
    shutil.copy(CONFIG, os.path.join(work, "config.ini"))
    try:
        c = Control(work)
        r = wait_ended(c)
        check("no system package", r.get("ended") is True and r.get("exit") == 1
              and "no system package" in r.get("message", ""), r)
        r = c.send(op="quit")
        check("quit without a system package", r.get("ok") is True and r.get("exit") == 1, r)
        check("exit status without a system package", c.exit_status() == 1)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def test_main_fails():
    """A run-time error in "main": the error screen (ISO 8859-1 text, UTF-8
    in the reply), then the end with status 1."""
    work = make_workdir(QXC, QXPACK, CONFIG, None, "use url Self \"package://qxvm/qxvm.wmlsc\";\n"
                        "extern function init() { return true; }\n"
                        "extern function main() { Self#fail(); }\n"
                        "extern function fail() { Lang.abort(\"boom\"); }\nextern function term() { }\n")
    try:
        c = Control(work)
        r = c.wait("ERRO DE EXECU\u00c7\u00c3O (8)")
        check("error screen", r.get("ok") is True and r["lines"][1] == pad("ERRO DE EXECU\u00c7\u00c3O (8)"), r)
        r = {}
        for _ in range(400):  # the error screen stays 8 s
            r = c.send(op="display")
            if r.get("ended"):
                break
            time.sleep(0.05)
        check("a failed main ends with status 1", r.get("ended") is True and r.get("exit") == 1
              and r.get("message") == "ERRO DE EXECU\u00c7\u00c3O (8)", r)
        c.close()
        check("exit status of a failed main", c.exit_status() == 1)
        check("a real error is still logged", 'Error: calling the function "fail()"' in log_text(work),
              log_text(work)[-300:])
    finally:
        shutil.rmtree(work, ignore_errors=True)


def test_config_not_regular():
    """A named pipe named config.ini stops the start with one line, at once."""
    work = tempfile.mkdtemp(prefix="qxvm-headless-")
    try:
        os.mkfifo(os.path.join(work, "config.ini"))
        try:
            r = subprocess.run([QXVM, "--control"], cwd=work, stdin=subprocess.DEVNULL, capture_output=True,
                               text=True, timeout=20)
        except subprocess.TimeoutExpired:
            check("a named pipe as config.ini", False, "qxvm waits for a writer")
            return
        check("a named pipe as config.ini", r.returncode == 1 and r.stdout == ""
              and r.stderr == "qxvm: config.ini: config.ini is a named pipe, not a regular file\n", r)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def peak_rss_kib(proc):
    with open(f"/proc/{proc.pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def test_long_line_and_raw_id(work):
    """A request line far past 1 MiB is refused without the program holding
    it; an id that is not UTF-8 comes back as valid UTF-8."""
    c = Control(work)
    c.wait("CONTROL TEST")
    before = peak_rss_kib(c.proc)
    chunk = b"x" * (1 << 20)
    for _ in range(64):
        c.proc.stdin.write(chunk)
    r = c.send_bytes(b"\n")
    check("64 MiB line refused", r == {"ok": False, "error": "malformed request: longer than 1 MiB"}, r)
    grown = peak_rss_kib(c.proc) - before
    check("a long line is not held", grown < 16 * 1024, f"peak memory grew by {grown} KiB")
    r = c.send(op="display", id=3)
    check("the channel goes on after a long line", r.get("ok") is True and r.get("id") == 3, r)
    r = c.send_bytes(b'{"op":"display","id":"a\xffb"}\n')  # reply() decodes it as UTF-8
    check("an id that is not UTF-8 comes back cleaned", r.get("ok") is True and r.get("id") == "a\ufffdb", r)
    r = c.send(op="quit")
    check("quit after a long line", r == {"ok": True, "exit": 0}, r)


SLEEPER = """
extern function init() { return true; }
extern function main() {
    Display.clear();
    Display.putString(0, 0, 0, "SLEEPING");
    System.delay(600000);
    Log.info("after the delay");
}
extern function term() { Log.info("term key " + String.toString(Keyboard.get(false))); }
"""


def test_keys_past_the_buffer():
    """Keys are typed as the keyboard types them: those that fit in the
    1024-key buffer go in (the first ones), the rest are dropped and
    counted."""
    work = make_workdir(QXC, QXPACK, CONFIG, None, SLEEPER)
    try:
        c = Control(work)
        c.wait("SLEEPING")
        r = c.send(op="keys", keys=["7"] + ["1"] * 1099)
        check("keys past the buffer", r == {"ok": True, "dropped": 76}, r)
        r = c.send(op="keys", keys=["2"])
        check("a key into a full buffer", r == {"ok": True, "dropped": 1}, r)
        r = c.send(op="keys", keys=["3"], settle_ms=100, timeout_ms=300)
        check("settle_ms gives up when the keys are not read", r.get("ok") is False and r.get("error") == "timeout"
              and r.get("pending") == 1024 and r.get("dropped") == 1 and r["lines"][0] == pad("SLEEPING"), r)
        r = c.send(op="quit")
        check("quit ends a long delay", r == {"ok": True, "exit": 0}, r)
        log = log_text(work)
        check("the first key typed is the first read", "term key 55" in log, log[-300:])
        check("main stopped in its delay", "after the delay" not in log, log[-300:])
    finally:
        shutil.rmtree(work, ignore_errors=True)


def test_settle_waits_for_a_slow_screen():
    """The quiet time counts from the last key taken: a screen drawn 300 ms
    after its key is in the reply of a keys request that settles for 3 s (ten
    times the delay: a loaded machine may run the delay late)."""
    work = make_workdir(QXC, QXPACK, CONFIG, None, """
extern function init() { return true; }
extern function main() {
    Display.clear();
    Display.putString(0, 0, 0, "SLOW");
    while (true) {
        var key = Keyboard.get(true);
        System.delay(300);
        Display.putString(1, 0, 0, "DRAWN " + String.toString(key));
    }
}
extern function term() { }
""")
    try:
        c = Control(work)
        c.wait("SLOW")
        r = c.send(op="keys", keys=["Return"], settle_ms=3000, timeout_ms=20000)
        check("settle_ms waits for a screen drawn after the key", r.get("ok") is True
              and r["lines"][1] == pad("DRAWN 13"), r)
        r = c.send(op="quit")
        check("quit after settling", r == {"ok": True, "exit": 0}, r)
    finally:
        shutil.rmtree(work, ignore_errors=True)


# Waits "main" can be in when quit comes: (what, the text shown meanwhile, the wait).
WAITS = [
    ("a key read without a limit", "READY", "Keyboard.get(true)"),
    ("a key read with a long limit", "READY", "Keyboard.get(600000)"),
    ("a delay", "READY", "System.delay(600000)"),
    ("a menu without a limit", "[1]Um", "Dialogs.selection(\"MENU\", items, 1, 0)"),
    ("a prompt", "VALOR", "Dialogs.prompt(\"VALOR\", \"\")"),
    ("a question", "Continue?", "Dialogs.confirm(\"Continue?\", \"\", \"\")"),
    ("a message", "HELLO", "Dialogs.alert(\"HELLO\")"),
]


def test_quit_ends_every_wait():
    """quit stops "main" in whatever wait it is: the wait ends, main stops
    right there, "term" runs and finds no key typed for it. One terminal per
    wait, all at once (each spends its start-up pause idle)."""
    threads = [threading.Thread(target=quit_during, args=case) for case in WAITS]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def quit_during(what, shown, wait):
    # The wait is two calls through package URLs deep, as an application's
    # waits are: the stop unwinds them without logging errors.
    app = ("use url Self \"package://qxvm/qxvm.wmlsc\";\n"
           "extern function init() { return true; }\n"
           "extern function main() { Self#screen(); }\n"
           "extern function screen() { Self#waitHere(); Log.info(\"after the screen\"); }\n"
           "extern function waitHere() {\n"
           "    var items = List.create();\n"
           "    List.add(items, \"Um\");\n"
           "    List.add(items, \"Dois\");\n"
           "    Display.clear();\n"
           "    Display.putString(0, 0, 0, \"READY\");\n"
           f"    {wait};\n"
           "    Log.info(\"after the wait\");\n"
           "}\n"
           "extern function term() { Log.info(\"term key \" + String.toString(Keyboard.get(false))); }\n")
    work = make_workdir(QXC, QXPACK, CONFIG, None, app)
    try:
        c = Control(work)
        r = c.wait(shown)
        check(f"{what}: shown", r.get("ok") is True, r)
        r = c.send(op="quit")
        check(f"{what}: quit", r == {"ok": True, "exit": 0}, r)
        check(f"{what}: exit status", c.exit_status() == 0)
        log = log_text(work)
        check(f"{what}: main stopped in the wait", "after the wait" not in log, log[-300:])
        check(f"{what}: term ran and no key was typed", "term key 0" in log, log[-300:])
        check(f"{what}: a quit is not an error", "Error" not in log and "after the screen" not in log, log[-300:])
    except Exception as e:  # a thread's failure must count too
        check(what, False, repr(e))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def test_misuse():
    r = subprocess.run([QXVM, "--control", "-t"], capture_output=True)
    check("--control with -t is misuse", r.returncode == 2, r)
    r = subprocess.run([QXVM, "--help"], capture_output=True, text=True)
    check("--help names the modes", "--control" in r.stdout and "--console" in r.stdout
          and "SIGUSR1" in r.stdout and "QXVM_SCREENSHOT" in r.stdout)


def main():
    try:
        return run_all()
    finally:
        for proc in processes:
            if proc.poll() is None:
                proc.kill()


def run_all():
    for test in (test_session, test_pictures_never_block, test_application_ends, test_end_of_input,
                 test_long_line_and_raw_id):
        work = make_workdir(QXC, QXPACK, CONFIG, APP)
        try:
            test(work)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    test_no_start()
    test_no_system_package()
    test_main_fails()
    test_config_not_regular()
    test_keys_past_the_buffer()
    test_settle_waits_for_a_slow_screen()
    test_quit_ends_every_wait()
    test_misuse()
    if failures:
        print(f"control_test: {len(failures)} failure(s)")
        return 1
    print("control_test: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
