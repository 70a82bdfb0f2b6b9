"""qxnew as a newcomer uses it: the new application's folder, its tests and
its headless run exactly as its README gives them (the README's examples are
run by scripts/doc_examples.py), in a folder whose path has a blank and a
quote. Run by CTest:

    qxnew_test.py BUILD
"""
import os
import shutil
import subprocess
import sys
import tempfile

BUILD = os.path.abspath(sys.argv[1])
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
QXNEW = os.path.join(BUILD, "tools", "qxnew")
failures = []


def check(what, condition, detail=""):
    if not condition:
        failures.append(what)
        print(f"FAIL {what}: {detail}", flush=True)


def main():
    scratch = tempfile.mkdtemp(prefix="qxnew-test-")
    try:
        parent = os.path.join(scratch, "my apps", "it's")
        os.makedirs(parent)
        app = os.path.join(parent, "tip")
        r = subprocess.run([QXNEW, app], capture_output=True, text=True)
        check("qxnew makes the folder", r.returncode == 0 and r.stderr == "", r)
        check("qxnew says what is next", "./run.sh" in r.stdout and "qxtest tests" in r.stdout, r.stdout)
        for name in ["README.md", "config.ini", "run.sh", ".gitignore", "qxvm/qxvm.wmls", "tip/tip.wmls",
                     "tests/tip_test.wmls", "tests/tip_ui_test.wmls"]:
            check(f"{name} is there", os.path.isfile(os.path.join(app, name)))
        check("tests/tip links to the package", os.readlink(os.path.join(app, "tests", "tip")) == "../tip")
        check("run.sh is executable", os.access(os.path.join(app, "run.sh"), os.X_OK))
        with open(os.path.join(app, "config.ini")) as f, open(os.path.join(BUILD, "assets", "config.ini")) as g:
            check("config.ini is the project's skin", f.read() == g.read())

        # The README's commands: the headless run and the tests, with what they print.
        r = subprocess.run([sys.executable, os.path.join(SOURCE, "scripts", "doc_examples.py"), "--build", BUILD,
                            "--session", app, os.path.join(app, "README.md")], capture_output=True, text=True)
        check("the README's examples run as written", r.returncode == 0 and "2 examples run, 1 not run, 0 failures"
              in r.stdout, r.stdout + r.stderr)
        log_path = os.path.join(app, "terminal", "$LG$")
        log = open(log_path, "rb").read().decode("latin-1") if os.path.exists(log_path) else ""
        check("the headless run logged the count", "tip ended with count 2" in log, log)
        check("the headless run logged no error", "Error" not in log, log)

        # The programs run.sh names can be chosen (and a missing one is said).
        env = dict(os.environ, QXVM=os.path.join(scratch, "no-qxvm"))
        r = subprocess.run([os.path.join(app, "run.sh"), "--control"], stdin=subprocess.DEVNULL, env=env,
                           capture_output=True, text=True)
        check("run.sh names a missing program", r.returncode == 1 and "no-qxvm is not there" in r.stderr, r)

        r = subprocess.run([QXNEW, app], capture_output=True, text=True)
        check("an existing folder is refused", r.returncode == 1 and "exists already" in r.stderr, r)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if failures:
        print(f"qxnew_test: {len(failures)} failure(s)")
        return 1
    print("qxnew_test: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
