"""What the test programs of QxVM share: a free port on 127.0.0.1, a peer
process that prints its ports as its first line, a scratch package folder of
script tests with its config.ini, qxtest and qxvm runs, a client of qxvm's
control channel, a package compiled from a source text, a virtual X server,
pictures read as pixels, and a tally of checks.

A test imports it with a path relative to its own file:

    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "<up>", "scripts", "tests"))
    import qxtestkit
"""
import argparse
import configparser
import json
import os
import queue
import re
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import zlib

# The head of every config.ini the tests write: no window skin, then the
# section whose keys the scripts read as system keys.
CONFIG_HEAD = "[General]\nskinName=none\n[ApplicationData]\n"

SKIP = 77  # CTest's exit status for a test that cannot run here


def free_port():
    """A port on 127.0.0.1 nobody listens on: bound once by the system, then let go."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# ---- peers ----

class Peer:
    """`python3 SCRIPT ARG...` with pipes on its stdin and stdout; its first
    line of output, a JSON value (the services' ports), is `hello`. The peer
    lives while its stdin is open: close() ends it. A context manager."""

    def __init__(self, script, *args):
        self.process = subprocess.Popen([sys.executable, script, *args], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        try:
            self.hello = json.loads(self.process.stdout.readline())
        except ValueError:
            self.process.kill()
            self.process.wait()
            raise

    def readline(self):
        return self.process.stdout.readline()

    def close_stdin(self):
        if self.process.stdin and not self.process.stdin.closed:
            self.process.stdin.close()

    def close(self):
        self.close_stdin()
        self.process.wait(timeout=30)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


def port_keys(ports):
    """config.ini lines "test.<name>.port=N", one per entry of ports."""
    return "".join("test.%s.port=%d\n" % (name, port) for name, port in ports.items())


# ---- script test packages and qxtest ----

def script_package(parent, name, folder, keys=""):
    """parent/name (made afresh) holding the .wmls files of folder and a
    config.ini of CONFIG_HEAD and the [ApplicationData] lines keys."""
    package = os.path.join(parent, name)
    shutil.rmtree(package, ignore_errors=True)
    os.mkdir(package)
    for entry in os.listdir(folder):
        if entry.endswith(".wmls"):
            shutil.copy(os.path.join(folder, entry), package)
    with open(os.path.join(package, "config.ini"), "w") as config:
        config.write(CONFIG_HEAD + keys)
    return package


def qxtest_arguments(parser):
    """Adds --qxtest, --qxvm and --stubs (all required) to an argparse parser."""
    parser.add_argument("--qxtest", required=True)
    parser.add_argument("--qxvm", required=True)
    parser.add_argument("--stubs", required=True)


def runner_arguments(*options):
    """The command line of a script-test runner: --qxtest, --qxvm, --stubs,
    the required options named (as "--peer") and the FOLDER of scripts."""
    parser = argparse.ArgumentParser()
    qxtest_arguments(parser)
    for option in options:
        parser.add_argument(option, required=True)
    parser.add_argument("folder")
    return parser.parse_args()


def run_qxtest(args, package, keep=False, **kw):
    """qxtest on package with args.qxvm and args.stubs; kw goes to subprocess.run."""
    return subprocess.run([args.qxtest] + (["--keep"] if keep else []) +
                          ["--qxvm", args.qxvm, "--stubs", args.stubs, package], **kw)


class KeptRun:
    """`qxtest --keep` on a package whose scripts write files for Python to
    check: ok when every test passed and qxtest kept its working folder,
    path(name) a file in it. The kept folder goes with cleanup()."""

    def __init__(self, args, package):
        self.run = subprocess.run([args.qxtest, "--keep", "--qxvm", os.path.abspath(args.qxvm),
                                   "--stubs", os.path.abspath(args.stubs), package],
                                  capture_output=True, text=True, errors="replace", timeout=300)
        match = re.search(r"kept (\S+)", self.run.stderr)
        self.kept = match.group(1) if match else None
        self.ok = self.run.returncode == 0 and bool(self.kept)
        if not self.ok:
            print(self.run.stdout + self.run.stderr)
            print("FAIL: the script package did not pass")

    def path(self, name):
        return os.path.join(self.kept, name)

    def cleanup(self):
        if self.kept and os.path.basename(self.kept).startswith("qxtest-"):
            shutil.rmtree(self.kept, ignore_errors=True)


def remove_scratch(work, run):
    """Removes the scratch folder work and the folder run kept, if any."""
    shutil.rmtree(work, ignore_errors=True)
    if run:
        run.cleanup()


def report_problems(problems, agreement):
    """Prints each problem as a FAIL line, or agreement when there is none; the exit status."""
    for p in problems:
        print("FAIL: " + p)
    if problems:
        return 1
    print(agreement)
    return 0


# ---- packages and working folders for qxvm ----

def build_package(qxc, qxpack, folder, name, source):
    """folder/name.qxtar holding name.wmlsc compiled from the text source; its bytes."""
    src = os.path.join(folder, name + ".wmls")
    module = os.path.join(folder, name + ".wmlsc")
    with open(src, "w") as f:
        f.write(source)
    subprocess.run([qxc, "-o", module, src], check=True)
    subprocess.run([qxpack, "-o", os.path.join(folder, name + ".qxtar"), module], check=True)
    os.remove(src)
    os.remove(module)
    return read_bytes(os.path.join(folder, name + ".qxtar"))


def make_workdir(qxc, qxpack, config, app_source, app_text=None):
    """A scratch folder holding config.ini and qxvm.qxtar built from the
    source file (or from app_text when given)."""
    work = tempfile.mkdtemp(prefix="qxvm-headless-")
    shutil.copy(config, os.path.join(work, "config.ini"))
    if app_text is not None:
        build_package(qxc, qxpack, work, "qxvm", app_text)
        return work
    module = os.path.join(work, "qxvm.wmlsc")
    subprocess.run([qxc, "-o", module, app_source], check=True)
    subprocess.run([qxpack, "-o", os.path.join(work, "qxvm.qxtar"), module], check=True)
    os.remove(module)
    return work


def copy_stubs(stubs, folder):
    """The native modules' stub packages into folder, as an installation has them."""
    for name in os.listdir(stubs):
        if name.endswith(".qxtar"):
            shutil.copy(os.path.join(stubs, name), folder)


def install_terminal(folder, apps, packages, stubs, assets, config, asset_files, fonts):
    """A terminal's working folder as an installation has it: the packages
    built in apps, the stub packages, assets/config as config.ini, the named
    asset files and every file of fonts."""
    for name in packages:
        shutil.copy(os.path.join(apps, name), folder)
    copy_stubs(stubs, folder)
    shutil.copy(os.path.join(assets, config), os.path.join(folder, "config.ini"))
    for name in asset_files:
        shutil.copy(os.path.join(assets, name), folder)
    for name in os.listdir(fonts):
        shutil.copy(os.path.join(fonts, name), folder)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


# ---- the control channel ----

class Control:
    """`qxvm --control` in folder cwd: send(op=..., ...) writes one request
    and returns its reply (None once the program has ended). kw goes to
    subprocess.Popen (stderr, for one)."""

    def __init__(self, qxvm, cwd, **kw):
        self.process = subprocess.Popen([qxvm, "--control"], cwd=cwd, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, **kw)
        self.replies = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.replies.put(json.loads(line))
        self.replies.put(None)

    def send(self, **request):
        self.process.stdin.write((json.dumps(request) + "\n").encode())
        self.process.stdin.flush()
        return self.replies.get(timeout=30)

    def finish(self):
        """Closes the channel; qxvm's exit status."""
        self.process.stdin.close()
        return self.process.wait(timeout=30)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()


# ---- pictures and the virtual X server ----

class Pixels:
    """A binary PPM (P6, 8 bits) as pixels: at(x, y) is (r, g, b)."""

    def __init__(self, ppm):
        fields, pos = [], 0
        while len(fields) < 4:
            while ppm[pos:pos + 1].isspace():
                pos += 1
            start = pos
            while not ppm[pos:pos + 1].isspace():
                pos += 1
            fields.append(ppm[start:pos])
        pos += 1
        self.width, self.height = int(fields[1]), int(fields[2])
        self.pixels = ppm[pos:]

    def at(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.pixels[i:i + 3])

    def count(self, colour, x0, y0, x1, y1):
        """How many pixels of the rectangle [x0, x1) x [y0, y1) are colour."""
        return sum(1 for y in range(y0, y1) for x in range(x0, x1) if self.at(x, y) == colour)

    def dark(self, x0, y0, x1, y1):
        """How many pixels of the rectangle have no channel as bright as 90."""
        return sum(1 for y in range(y0, y1) for x in range(x0, x1) if max(self.at(x, y)) < 90)


def read_png(path):
    """(width, height, rows) where rows[y][x] is an (r, g, b) tuple; 8-bit
    RGB or RGBA, not interlaced, as cairo and gdk-pixbuf write them."""
    data = read_bytes(path)
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG file"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (2, 6) and interlace == 0, header
    bpp = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev, at = [], bytearray(stride), 0
    for _ in range(height):
        kind = raw[at]
        line = bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 0xFF
        rows.append([tuple(line[x * bpp:x * bpp + 3]) for x in range(width)])
        prev = line
    return width, height, rows


def start_xvfb(screen):
    """A 24-bit virtual X server of size screen ("800x800") on a display it
    picks itself: (process, ":N"), or (process, None) when it did not start."""
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", screen + "x24", "-nolisten", "tcp",
                             "-noreset"], pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_fd, 16)
        if not chunk:
            os.close(read_fd)
            return xvfb, None
        number += chunk
    os.close(read_fd)
    return xvfb, ":" + number.decode().strip()


def find_window(env, title="QxVM", tries=300):
    """The first visible window whose name holds title, waited for up to
    tries tenths of a second: (window id, x, y) of its top-left corner on the
    screen, or None when none appeared."""
    for _ in range(tries):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout.split()
        if found:
            shell = subprocess.run(["xdotool", "getwindowgeometry", "--shell", found[0]], env=env, check=True,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
            where = dict(line.split("=", 1) for line in shell.split())
            return found[0], int(where["X"]), int(where["Y"])
        time.sleep(0.1)
    return None


def skin_geometry(config_path):
    """The skin that config.ini names: its display area (left, top, width,
    height, in the window) and the centre of each key area, by the name of
    its section after the skin's ("keyF1", "key1", "keyEnter"...)."""
    config = configparser.ConfigParser(strict=False, interpolation=None)
    config.read(config_path, encoding="latin-1")
    skin = config["General"]["skinName"]
    geometry = config[skin]
    area = (int(geometry["leftDispArea"]), int(geometry["topDispArea"]),
            int(geometry["widthDispArea"]), int(geometry["heightDispArea"]))
    keys = {}
    for section in config.sections():
        if section.startswith(skin + ".key"):
            k = config[section]
            keys[section[len(skin) + 1:]] = (int(k["Left"]) + int(k["Width"]) // 2,
                                              int(k["Top"]) + int(k["Height"]) // 2)
    return area, keys


def stop_processes(procs, grace=5):
    """Ends each process still running, the last started first: SIGTERM, and
    SIGKILL after grace seconds."""
    for proc in reversed(procs):
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(timeout=grace)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


def end_scratch(folder, procs=()):
    """Stops the processes and removes the scratch folder, unless the
    environment says QX_KEEP (then it says where the folder is)."""
    stop_processes(list(procs))
    if os.environ.get("QX_KEEP"):
        print("kept " + folder)
    else:
        shutil.rmtree(folder, ignore_errors=True)


class PaymentHost:
    """The demo's payment host (apps/host/host.py) on a free port of
    127.0.0.1 with the state folder state (its CA, ca.pem, and its log,
    host.log, there), asked over HTTPS trusting only that CA. A host that
    ends or does not start within 60 s raises AssertionError."""

    def __init__(self, host_py, state, timeout=30):
        ready = os.path.join(state, "port")
        self.timeout = timeout
        self.log = open(os.path.join(state, "host.log"), "wb")
        self.proc = subprocess.Popen([sys.executable, host_py, "--state", state, "--ready-file", ready],
                                     stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 60
        while not os.path.exists(ready) or os.path.getsize(ready) == 0:
            if self.proc.poll() is not None:
                raise AssertionError("the host ended at start-up (its log: %s)" % self.log.name)
            if time.monotonic() > deadline:
                raise AssertionError("the host did not start in 60 s")
            time.sleep(0.1)
        with open(ready) as f:
            self.port = int(f.read())
        self.ca = os.path.join(state, "ca.pem")
        self.context = ssl.create_default_context(cafile=self.ca)

    def call(self, path, body=None):
        """POSTs body as JSON (GETs without one); the answer's JSON."""
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request("https://localhost:%d%s" % (self.port, path), data=data,
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, context=self.context, timeout=self.timeout) as answer:
            return json.loads(answer.read())

    def control(self, **fields):
        return self.call("/control", fields)

    def sales(self):
        """The ledger's sales: dicts of terminal, nsu, amount, card, auth, ref, reversed."""
        return self.call("/ledger")["sales"]

    def ledger(self):
        """The ledger's sales by NSU (one terminal's)."""
        return {sale["nsu"]: sale for sale in self.sales()}

    def stop(self):
        stop_processes([self.proc], grace=10)
        self.log.close()


def missing_tool(*tools):
    """The first of tools not on PATH, or None."""
    return next((tool for tool in tools if not shutil.which(tool)), None)


# ---- checks ----

failures = []


def check(what, condition, detail=""):
    """Records a failed check and prints it as "FAIL what: detail"."""
    if not condition:
        failures.append(f"{what}: {detail}")
        print(f"FAIL {what}: {detail}", flush=True)


def run_checks(prefix, *steps):
    """Calls each step with one scratch folder (removed afterwards); the exit status of the checks."""
    root = tempfile.mkdtemp(prefix=prefix)
    try:
        for step in steps:
            step(root)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return summary()


def summary():
    """The exit status of the checks: 1, after the number that failed, or 0 after "ok"."""
    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    print("ok")
    return 0
