"""An update archive "_QX_" dropped into the working directory, expanded at
start-up as a user meets it: with qxvm -u in a scratch folder holding the
system package. Entries that name no regular file (a directory, "..") are
skipped with a log line, the rest are extracted, nothing lands outside the
working directory, and the terminal starts. A start that fails says why, on
stderr and in the log. Run by CTest:

    update_archive_test.py QXVM QXC QXPACK
"""
import io
import json
import os
import subprocess
import sys
import tarfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "tests"))
from qxtestkit import build_package, check, read_bytes as read, run_checks  # noqa: E402

QXVM, QXC, QXPACK = (os.path.abspath(a) for a in sys.argv[1:4])


def package(folder, name, source):
    """name.qxtar in folder, holding name.wmlsc compiled from source; its bytes."""
    return build_package(QXC, QXPACK, folder, name, source)


SYSTEM = """
extern function init() { return true; }
extern function main() { }
extern function term() { }
"""
REFUSING_SYSTEM = """
extern function init() { return 0; }
extern function main() { }
extern function term() { }
"""
TESTED = "extern function testRuns() { return true; }\n"


def run(work, *args):
    return subprocess.run([QXVM, *args], cwd=work, capture_output=True, timeout=60)


def log_text(work):
    return read(os.path.join(work, "$LG$")).decode("latin-1")


def passed(report_bytes):
    try:
        report = json.loads(report_bytes)
        pkg = report["testResult"][0]
        return pkg["status"] == "SUCCESS" and pkg["functions"]["testRuns"]["result"] is True
    except (ValueError, KeyError, IndexError):
        return False


def hostile_update(root):
    """The fault's repeat: pkg/u.qxtar, ABCD, ../../EVIL, .. and sub/ in _QX_."""
    # The working folder sits two levels down, so ../../EVIL would land in root/a.
    work = os.path.join(root, "a", "b", "work")
    os.makedirs(work)
    scratch = os.path.join(root, "scratch")
    os.makedirs(scratch)
    package(work, "qxvm", SYSTEM)
    tested = package(scratch, "u", TESTED)
    with tarfile.open(os.path.join(work, "_QX_"), "w", format=tarfile.GNU_FORMAT) as tar:
        def add(name, data, kind=tarfile.REGTYPE):
            info = tarfile.TarInfo(name)
            info.type = kind
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data) if data else None)
        add("pkg/u.qxtar", tested)
        add("ABCD", b"abcd")
        add("../../EVIL", b"evil")
        add("..", b"dots")
        add("sub/", b"", tarfile.DIRTYPE)

    r = run(work, "-u", "package://u/u.wmlsc")
    err = r.stderr.decode("utf-8", "replace")
    check("the terminal starts", r.returncode == 0, f"exit {r.returncode}, stderr {err!r}")
    check("the updated package runs", passed(r.stdout), r.stdout[:400])
    check("nothing said on stderr", err == "", err)
    check("the update archive is gone", not os.path.exists(os.path.join(work, "_QX_")))
    check("ABCD extracted", os.path.exists(os.path.join(work, "ABCD")) and read(os.path.join(work, "ABCD")) == b"abcd")
    # The name's last part is the file: ../../EVIL is written as EVIL inside the folder.
    check("../../EVIL extracted as EVIL inside the folder",
          os.path.exists(os.path.join(work, "EVIL")) and read(os.path.join(work, "EVIL")) == b"evil")
    outside = [os.path.join(d, f) for d, _, files in os.walk(root) for f in files
               if f == "EVIL" and os.path.abspath(d) != os.path.abspath(work)]
    check("no EVIL outside the working folder", outside == [], outside)
    check("../../EVIL not written", not os.path.exists(os.path.join(work, "..", "..", "EVIL")))
    check("no folder sub made", not os.path.exists(os.path.join(work, "sub")))
    stored = [f for f in os.listdir(work) if f.startswith("R") and read(os.path.join(work, f)) == tested]
    check("pkg/u.qxtar kept as a resource", len(stored) == 1, sorted(os.listdir(work)))
    log = log_text(work)
    for line in ('Archive _QX_: entry ".." skipped: its name ends without a file name',
                 'Archive _QX_: entry "sub/" skipped: a directory'):
        check("log line " + line, line in log, log)
    check("no other entry skipped", log.count("skipped") == 2, log)
    check("no start failure in the log", "did not start" not in log, log)

    r = run(work, "-u", "package://u/u.wmlsc")
    check("the next start runs it again", r.returncode == 0 and passed(r.stdout), r.stderr)


def failures_are_explained(root):
    """A damaged update and an init that refuses: each start failure gives
    its reason on stderr and in the log."""
    work = os.path.join(root, "fail")
    os.makedirs(work)
    package(work, "qxvm", SYSTEM)
    package(work, "u", TESTED)
    with open(os.path.join(work, "_QX_"), "wb") as f:
        f.write(bytes(range(256)) * 4)  # no archive: the first header's checksum is wrong
    r = run(work, "-u", "package://u/u.wmlsc")
    err = r.stderr.decode("utf-8", "replace")
    why = 'the update archive "_QX_" was not expanded: '
    check("a damaged update stops the start", r.returncode == 1, f"exit {r.returncode}")
    check("stderr says why", err.startswith("qxvm: the terminal did not start (" + why) and
          err.rstrip().endswith("; the log $LG$ tells more)"), err)
    log = log_text(work)
    check("the log says why", "The terminal did not start: " + why in log, log)
    check("the damaged update is dropped", not os.path.exists(os.path.join(work, "_QX_")))
    r = run(work, "-u", "package://u/u.wmlsc")
    check("the start after it works", r.returncode == 0 and passed(r.stdout), r.stderr)

    package(work, "qxvm", REFUSING_SYSTEM)
    os.remove(os.path.join(work, "$LG$"))
    r = run(work, "-u", "package://u/u.wmlsc")
    err = r.stderr.decode("utf-8", "replace")
    why = "the system package's init returned \"0\", not 1 or true"
    check("init returning 0 stops the start", r.returncode == 1 and r.stdout == b"", f"exit {r.returncode}")
    check("stderr names the init result",
          err == "qxvm: the terminal did not start (" + why + "; the log $LG$ tells more)\n", err)
    check("the log names the init result", "The terminal did not start: " + why in log_text(work), log_text(work))


def main():
    return run_checks("qxvm-update-", hostile_update, failures_are_explained)


if __name__ == "__main__":
    sys.exit(main())
