#!/usr/bin/env python3
"""Runs the HTTP module's script tests against the HTTP peer.

    run_http_peer_tests.py --qxtest QXTEST --qxvm QXVM --stubs STUBS --peer HTTP_PEER.py FOLDER

Starts HTTP_PEER.py on 127.0.0.1, copies the .wmls files of FOLDER into a
scratch package folder with a config.ini whose system key "test.http.port"
names the peer's port, and runs qxtest there. Exit status: qxtest's.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--qxtest", required=True)
    parser.add_argument("--qxvm", required=True)
    parser.add_argument("--stubs", required=True)
    parser.add_argument("--peer", required=True)
    parser.add_argument("folder")
    args = parser.parse_args()

    peer = subprocess.Popen([sys.executable, args.peer], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        ports = json.loads(peer.stdout.readline())
        with tempfile.TemporaryDirectory(prefix="qx-http-") as scratch:
            package = os.path.join(scratch, "httptests")
            os.mkdir(package)
            for name in os.listdir(args.folder):
                if name.endswith(".wmls"):
                    shutil.copy(os.path.join(args.folder, name), package)
            with open(os.path.join(package, "config.ini"), "w") as config:
                config.write("[General]\nskinName=none\n[ApplicationData]\n")
                for name, port in ports.items():
                    config.write("test.%s.port=%d\n" % (name, port))
            result = subprocess.run([args.qxtest, "--qxvm", args.qxvm, "--stubs", args.stubs, package])
            return result.returncode
    finally:
        peer.stdin.close()
        peer.wait(timeout=30)


if __name__ == "__main__":
    sys.exit(main())
