#!/usr/bin/env python3
"""Runs the HTTPS script tests against `openssl s_server -www` peers.

    run_https_peer_tests.py --qxtest QXTEST --qxvm QXVM --stubs STUBS
                            --peers TLS_PEERS.py --certs DIR FOLDER

Starts the servers good, expired, wronghost and unknownca of TLS_PEERS.py
(certificates made in DIR at test time), copies the .wmls files of FOLDER
into a scratch package folder whose config.ini turns the simulated Wi-Fi on
and gives the scripts "test.<name>.port" and "test.ca" (the trusted CA's
file), and runs qxtest there.

The scripts need the device kinds joined to the network links (a script
connects the Wi-Fi through the wifi module). When every failure a run
reports is "NO-LINK", the links are not there in this build and the test is
skipped (exit 77); otherwise the exit status is qxtest's.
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
    parser.add_argument("--peers", required=True)
    parser.add_argument("--certs", required=True)
    parser.add_argument("folder")
    args = parser.parse_args()

    peer = subprocess.Popen([sys.executable, args.peers, "serve", args.certs, "good", "expired", "wronghost",
                             "unknownca"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        ports = json.loads(peer.stdout.readline())
        with tempfile.TemporaryDirectory(prefix="qx-https-") as scratch:
            package = os.path.join(scratch, "httpstests")
            os.mkdir(package)
            for name in os.listdir(args.folder):
                if name.endswith(".wmls"):
                    shutil.copy(os.path.join(args.folder, name), package)
            with open(os.path.join(package, "config.ini"), "w") as config:
                config.write("[General]\nskinName=none\n[ApplicationData]\n"
                             "wifi.support=1\nwifi.available.net=3\n")
                config.write("test.ca=%s\n" % os.path.join(os.path.abspath(args.certs), "ca.pem"))
                for name, port in ports.items():
                    config.write("test.%s.port=%d\n" % (name, port))
            result = subprocess.run([args.qxtest, "--qxvm", args.qxvm, "--stubs", args.stubs, package],
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            sys.stdout.write(result.stdout)
            failures = [line for line in result.stdout.splitlines() if line.startswith("FAIL")]
            if failures and all("NO-LINK" in line for line in failures):
                print("skipped: the Wi-Fi cannot be connected from scripts in this build "
                      "(the device kinds are not joined to the links)")
                return 77
            return result.returncode
    finally:
        peer.stdin.close()
        peer.wait(timeout=30)


if __name__ == "__main__":
    sys.exit(main())
