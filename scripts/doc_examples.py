#!/usr/bin/env python3
"""Runs the examples of Markdown documents, as a reader would type them.

    doc_examples.py --build BUILD [--source SRC | --session DIR] FILE.md...

Every code block of a document is a fenced block whose info string says what
it is (an indented code block is refused: it would escape the check):

    ```sh              shell commands: run with bash -e -o pipefail, must succeed
    ```python          a Python program: run with python3, must succeed
    ```wmls            a WMLScript test module: run with qxtest, every test must pass
                       (the demo's package is there as package://demo/...)
    ```wmls compile    a WMLScript module: compiled with qxc
    ```output          what the block before it prints: one line per line, "..."
                       standing for any text
    ```text            not code (a synopsis, a layout, the shape of a reply)
    ```sh no-run: WHY  shown, not run, and WHY says why (it opens a window, needs
                       root, builds the project, ...)

The blocks of one document run in order in one folder, its session: with
--source, a fresh folder holding links to the entries of the source tree and
`build` linked to BUILD, so that commands typed in the project's folder work
(files they make land in the session, not in the tree); with --session, DIR
itself. The programs of BUILD come first on PATH (the README says how to put
them there); HOME and TMPDIR are folders of the session's own; there is no X
display. The exit status is 1 when a block fails or a document breaks a rule.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

KINDS = {"sh", "python", "wmls", "output", "text"}
TIMEOUT = 180  # seconds per block


class Block:
    def __init__(self, doc, line, kind, attrs, text):
        self.doc, self.line, self.kind, self.attrs, self.text = doc, line, kind, attrs, text

    def where(self):
        return f"{self.doc}:{self.line}"


def parse(path):
    """The fenced blocks of a document, and the problems found on the way."""
    blocks, problems = [], []
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    i = 0
    previous_blank, in_list = True, False
    while i < len(lines):
        line = lines[i]
        fence = re.match(r"^( {0,3})(```+|~~~+)\s*(.*)$", line)
        if fence:
            indent, marker, info = len(fence.group(1)), fence.group(2), fence.group(3).strip()
            body, j = [], i + 1
            while j < len(lines) and not re.match(r"^ {0,3}" + re.escape(marker[0]) + "{%d,}\\s*$" % len(marker),
                                                  lines[j]):
                body.append(lines[j][indent:] if lines[j][:indent].strip() == "" else lines[j])
                j += 1
            if j == len(lines):
                problems.append(f"{path}:{i + 1}: the code block is not closed")
            kind, _, attrs = info.partition(" ")
            if kind not in KINDS:
                problems.append(f"{path}:{i + 1}: a code block needs a kind ({', '.join(sorted(KINDS))}), "
                                f"not {info!r}")
            elif attrs.startswith("no-run") and not attrs.partition(":")[2].strip():
                problems.append(f"{path}:{i + 1}: no-run needs a reason (no-run: WHY)")
            blocks.append(Block(path, i + 1, kind, attrs.strip(), "\n".join(body) + "\n"))
            i = j + 1
            previous_blank = False
            continue
        stripped = line.strip()
        if re.match(r"^([-*+]|\d+\.)\s", stripped):
            in_list = True
        elif stripped and not line.startswith(" ") and not line.startswith("\t"):
            in_list = False
        if line.startswith("    ") and stripped and previous_blank and not in_list:
            problems.append(f"{path}:{i + 1}: an indented code block: fence it with its kind instead")
        previous_blank = stripped == ""
        i += 1
    return blocks, problems


def matches(expected, actual):
    """The printed lines against the expected ones, "..." standing for any text."""
    want = expected.rstrip("\n").split("\n")
    got = actual.rstrip("\n").split("\n")
    if len(want) != len(got):
        return False
    for pattern, line in zip(want, got):
        regex = ".*".join(re.escape(part) for part in pattern.split("..."))
        if not re.fullmatch(regex, line):
            return False
    return True


class Session:
    def __init__(self, build, source, folder):
        self.build, self.source = build, source
        self.scratch = tempfile.mkdtemp(prefix="qx-doc-")
        if folder:
            self.cwd = folder
        else:
            self.cwd = os.path.join(self.scratch, "project")
            os.mkdir(self.cwd)
            for name in os.listdir(source):
                if name == ".git" or name.startswith("build"):
                    continue
                os.symlink(os.path.join(source, name), os.path.join(self.cwd, name))
            os.symlink(build, os.path.join(self.cwd, "build"))
        for sub in ("home", "tmp"):
            os.mkdir(os.path.join(self.scratch, sub))
        self.env = dict(os.environ)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "QXVM", "QXC", "QXPACK", "QXVM_STUBS", "QXVM_SKIN"):
            self.env.pop(name, None)
        self.env.update(PATH=os.pathsep.join([build, os.path.join(build, "tools"), self.env.get("PATH", "")]),
                        HOME=os.path.join(self.scratch, "home"), TMPDIR=os.path.join(self.scratch, "tmp"))
        self.count = 0

    def close(self):
        shutil.rmtree(self.scratch, ignore_errors=True)

    def run(self, args, stdin_text=None):
        try:
            r = subprocess.run(args, cwd=self.cwd, env=self.env, input=stdin_text, capture_output=True, text=True,
                               errors="replace", timeout=TIMEOUT)
            return r.returncode, r.stdout, r.stderr
        except subprocess.TimeoutExpired:
            return -1, "", f"did not end within {TIMEOUT} s"

    def wmls(self, block):
        """A test module run with qxtest in a package folder beside the demo."""
        self.count += 1
        folder = os.path.join(self.scratch, f"wmls{self.count}", "tests")
        os.makedirs(folder)
        os.symlink(os.path.join(self.source, "apps", "demo"), os.path.join(folder, "demo"))
        module = os.path.join(folder, "example_test.wmls")
        with open(module, "w", encoding="utf-8") as f:
            f.write(block.text)
        if block.attrs == "compile":
            return self.run(["qxc", "-o", os.path.join(folder, "example.wmlsc"), module])
        status, out, err = self.run(["qxtest", module])
        last = out.rstrip("\n").split("\n")[-1]
        if status == 0 and not re.fullmatch(r"[1-9]\d* passed, 0 failed", last):
            return 1, out, err + "\nno test function ran"
        return status, out, err


def run_document(path, build, source, folder):
    blocks, problems = parse(path)
    for p in problems:
        print("FAIL " + p)
    failures = len(problems)
    session = Session(build, source, folder)
    ran = skipped = 0
    try:
        last = None  # (block, its output) of the last block run
        for block in blocks:
            if block.kind == "output":
                if last is None:
                    print(f"FAIL {block.where()}: an output block follows no block that ran")
                    failures += 1
                elif not matches(block.text, last[1]):
                    print(f"FAIL {block.where()}: the block at line {last[0].line} printed:\n{last[1]}"
                          f"expected:\n{block.text}")
                    failures += 1
                last = None
                continue
            last = None
            if block.kind == "text" or block.kind not in KINDS:
                continue
            if block.attrs.startswith("no-run"):
                skipped += 1
                print(f"not run {block.where()}: {block.attrs.partition(':')[2].strip()}")
                continue
            if block.kind == "sh":
                status, out, err = session.run(["bash", "-e", "-o", "pipefail", "-c", block.text])
            elif block.kind == "python":
                status, out, err = session.run([sys.executable, "-"], block.text)
            else:
                status, out, err = session.wmls(block)
            ran += 1
            if status != 0:
                failures += 1
                print(f"FAIL {block.where()} ({block.kind}, exit status {status}):\n{block.text}"
                      f"--- stdout\n{out}--- stderr\n{err}")
            else:
                print(f"ok {block.where()} ({block.kind})")
            last = (block, out)
    finally:
        session.close()
    print(f"{path}: {ran} examples run, {skipped} not run, {failures} failures")
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser.add_argument("--session")
    parser.add_argument("documents", nargs="+")
    args = parser.parse_args()
    build, source = os.path.abspath(args.build), os.path.abspath(args.source)
    folder = os.path.abspath(args.session) if args.session else None
    failures = sum(run_document(os.path.abspath(d), build, source, folder) for d in args.documents)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
