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
import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--qxtest", required=True)
    parser.add_argument("--qxvm", required=True)
    parser.add_argument("--stubs", required=True)
    parser.add_argument("--peer", required=True)
    parser.add_argument("folder")
    args = parser.parse_args()

    listen = free_port()
    peer = subprocess.Popen([sys.executable, args.peer, "echo", "closeafter:1000", "silent",
                             "client:%d" % listen], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        ports = json.loads(peer.stdout.readline())
        with tempfile.TemporaryDirectory(prefix="qx-comm-") as scratch:
            package = os.path.join(scratch, "commtests")
            os.mkdir(package)
            for name in os.listdir(args.folder):
                if name.endswith(".wmls"):
                    shutil.copy(os.path.join(args.folder, name), package)
            with open(os.path.join(package, "config.ini"), "w") as config:
                config.write("[General]\nskinName=none\n[ApplicationData]\n")
                for name, port in ports.items():
                    config.write("test.%s.port=%d\n" % (name, port))
                config.write("test.listen.port=%d\ntest.free.port=%d\n" % (listen, free_port()))
            result = subprocess.run([args.qxtest, "--qxvm", args.qxvm, "--stubs", args.stubs, package])
            return result.returncode
    finally:
        peer.stdin.close()
        peer.wait(timeout=30)


if __name__ == "__main__":
    sys.exit(main())
