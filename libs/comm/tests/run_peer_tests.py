#!/usr/bin/env python3
"""Runs the comm module's script tests against network peers.

    run_peer_tests.py --qxtest QXTEST --qxvm QXVM --stubs STUBS --peer PEER.py FOLDER

Starts the peers of PEER.py on 127.0.0.1 (echo, closeafter:1000, silent, and
a client that calls the port the scripts listen on), copies the .wmls files
of FOLDER into a scratch package folder with a config.ini whose system keys
"test.<service>.port" name the peers' ports ("test.listen.port" the port to
listen on, "test.free.port" one nobody listens on), and runs qxtest there.
Exit status: qxtest's.
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts", "tests"))
import qxtestkit  # noqa: E402


def main():
    args = qxtestkit.runner_arguments("--peer")

    listen = qxtestkit.free_port()
    with qxtestkit.Peer(args.peer, "echo", "closeafter:1000", "silent", "client:%d" % listen) as peer:
        with tempfile.TemporaryDirectory(prefix="qx-comm-") as scratch:
            keys = qxtestkit.port_keys(peer.hello)
            keys += "test.listen.port=%d\ntest.free.port=%d\n" % (listen, qxtestkit.free_port())
            package = qxtestkit.script_package(scratch, "commtests", args.folder, keys)
            return qxtestkit.run_qxtest(args, package).returncode


if __name__ == "__main__":
    sys.exit(main())
