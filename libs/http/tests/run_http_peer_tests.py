#!/usr/bin/env python3
"""Runs the HTTP module's script tests against the HTTP peer.

    run_http_peer_tests.py --qxtest QXTEST --qxvm QXVM --stubs STUBS --peer HTTP_PEER.py FOLDER

Starts HTTP_PEER.py on 127.0.0.1, copies the .wmls files of FOLDER into a
scratch package folder with a config.ini whose system key "test.http.port"
names the peer's port, and runs qxtest there. Exit status: qxtest's.
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts", "tests"))
import qxtestkit  # noqa: E402


def main():
    args = qxtestkit.runner_arguments("--peer")

    with qxtestkit.Peer(args.peer) as peer:
        with tempfile.TemporaryDirectory(prefix="qx-http-") as scratch:
            package = qxtestkit.script_package(scratch, "httptests", args.folder, qxtestkit.port_keys(peer.hello))
            return qxtestkit.run_qxtest(args, package).returncode


if __name__ == "__main__":
    sys.exit(main())
