#!/usr/bin/env python3
"""Runs the HTTP module's script tests against the HTTP peer.

    run_http_peer_tests.py --qxtest QXTEST --qxvm QXVM --stubs STUBS --peer HTTP_PEER.py FOLDER

Starts HTTP_PEER.py on 127.0.0.1, copies the .wmls files of FOLDER into a
scratch package folder with a config.ini whose system key "test.http.port"
names the peer's port, and runs qxtest there, keeping its working folder:
then no file of it (the log "$LG$" among them) and nothing qxtest printed
may hold a password the scripts give the HTTP module (the test package
itself, stored as "R000", holds them as its texts). Exit status 0 when both
hold.
"""
import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts", "tests"))
import qxtestkit  # noqa: E402


# The passwords of the scripts' Basic and Digest exchanges.
SECRETS = (b"secret", b"Circle of Life", b"Circle of Lies")


def main():
    args = qxtestkit.runner_arguments("--peer")

    with qxtestkit.Peer(args.peer) as peer:
        with tempfile.TemporaryDirectory(prefix="qx-http-") as scratch:
            package = qxtestkit.script_package(scratch, "httptests", args.folder, qxtestkit.port_keys(peer.hello))
            run = qxtestkit.KeptRun(args, package)
            try:
                if not run.ok:
                    return 1
                print(run.run.stdout, end="")
                printed = (run.run.stdout + run.run.stderr).encode()
                leaks = [s.decode() for s in SECRETS if s in printed]
                for folder, _, files in os.walk(run.kept):
                    for name in files:
                        if re.fullmatch(r"R\d{3}", name) or name.endswith((".qxtar", ".wmlsc")):
                            continue  # the packages: the scripts' own texts
                        with open(os.path.join(folder, name), "rb") as f:
                            data = f.read()
                        leaks += ["%s in %s" % (s.decode(), name) for s in SECRETS if s in data]
                if leaks:
                    print("FAIL: a password reached the output or a file: " + ", ".join(leaks))
                    return 1
                return 0
            finally:
                run.cleanup()


if __name__ == "__main__":
    sys.exit(main())
