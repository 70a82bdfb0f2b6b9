"""Where qxvm -u writes its report, as a user runs it: never over a package
it tests, also not over the resource file ("R000") the start moved the
package to; and a file-size limit (ulimit -f) makes the write fail with a
message and exit status 1, as a full disk does, with no file left behind.
Run by CTest:

    report_file_test.py QXVM QXC QXPACK
"""
import json
import os
import resource
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "tests"))
from qxtestkit import build_package, check, read_bytes as read, run_checks  # noqa: E402

QXVM, QXC, QXPACK = (os.path.abspath(a) for a in sys.argv[1:4])


def package(folder, name, source):
    """name.qxtar in folder, holding name.wmlsc compiled from source; its bytes."""
    return build_package(QXC, QXPACK, folder, name, source)


def run(work, *args, limit=None, stdout=subprocess.PIPE):
    def limited():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return subprocess.run([QXVM, *args], cwd=work, stdout=stdout, stderr=subprocess.PIPE, timeout=60,
                          preexec_fn=limited if limit is not None else None)


def passed(report_bytes, function):
    try:
        return json.loads(report_bytes)["testResult"][0]["functions"][function]["result"] is True
    except (ValueError, KeyError, IndexError):
        return False


def report_never_replaces_a_kept_package(root):
    work = os.path.join(root, "kept")
    os.makedirs(work)
    tested = package(work, "u", "extern function testRuns() { return true; }\n")
    # The first start moves u.qxtar to R000, then the report would go there;
    # the next start finds it there already.
    for start in ("first", "next"):
        r = run(work, "-u", "-o", "R000", "package://u/u.wmlsc")
        err = r.stderr.decode("utf-8", "replace")
        check(f"{start} start: refused", r.returncode == 1, f"exit {r.returncode}, {err!r}")
        check(f"{start} start: stderr says why",
              "the report file R000 is the package package://u/u.wmlsc (kept as R000)" in err, err)
        check(f"{start} start: R000 is still the package", read(os.path.join(work, "R000")) == tested)
        check(f"{start} start: nothing on stdout", r.stdout == b"", r.stdout[:200])
    check("the package file was adopted", not os.path.exists(os.path.join(work, "u.qxtar")))
    r = run(work, "-u", "package://u/u.wmlsc")
    check("the package still runs", r.returncode == 0 and passed(r.stdout, "testRuns"), r.stderr)
    r = run(work, "-u", "-o", "report.json", "package://u/u.wmlsc")
    check("another report file is written", r.returncode == 0 and passed(read(os.path.join(work, "report.json")),
                                                                           "testRuns"), r.stderr)


BIG = """
extern function testBig() {
  var s = "x";
  for (var i = 0; i < 16; i++) { s = s + s; }
  return s;
}
"""


def a_size_limit_fails_the_write_cleanly(root):
    work = os.path.join(root, "limit")
    os.makedirs(work)
    package(work, "big", BIG)
    # A first start adopts the package and makes the log, so the limited run
    # writes no more than a few log lines itself.
    r = run(work, "-u", "package://big/big.wmlsc")
    check("the report is larger than the limit", r.returncode == 0 and len(r.stdout) > 65536, len(r.stdout))
    before = sorted(os.listdir(work))

    r = run(work, "-u", "-o", "report.json", "package://big/big.wmlsc", limit=16384)
    err = r.stderr.decode("utf-8", "replace")
    check("-o: exit 1, not killed by SIGXFSZ", r.returncode == 1,
          f"exit {r.returncode}" + (f" ({signal.Signals(-r.returncode).name})" if r.returncode < 0 else ""))
    check("-o: the reason on stderr",
          err.startswith("qxvm: the report was not written: cannot write report.json: File too large"), err)
    check("-o: no report and no temporary file left", sorted(os.listdir(work)) == before, sorted(os.listdir(work)))

    with open(os.path.join(root, "stdout.json"), "wb") as out:
        r = run(work, "-u", "package://big/big.wmlsc", limit=16384, stdout=out)
    err = r.stderr.decode("utf-8", "replace")
    check("stdout: exit 1, not killed by SIGXFSZ", r.returncode == 1, f"exit {r.returncode}")
    check("stdout: the reason on stderr",
          err.startswith("qxvm: the report was not written to the standard output: File too large"), err)


def main():
    return run_checks("qxvm-report-", report_never_replaces_a_kept_package, a_size_limit_fails_the_write_cleanly)


if __name__ == "__main__":
    sys.exit(main())
