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
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts", "tests"))
import qxtestkit  # noqa: E402


def main():
    args = qxtestkit.runner_arguments("--peers", "--certs")

    with qxtestkit.Peer(args.peers, "serve", args.certs, "good", "expired", "wronghost", "unknownca") as peer:
        with tempfile.TemporaryDirectory(prefix="qx-https-") as scratch:
            keys = ("wifi.support=1\nwifi.available.net=3\n" +
                    "test.ca=%s\n" % os.path.join(os.path.abspath(args.certs), "ca.pem") +
                    qxtestkit.port_keys(peer.hello))
            package = qxtestkit.script_package(scratch, "httpstests", args.folder, keys)
            result = qxtestkit.run_qxtest(args, package, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            sys.stdout.write(result.stdout)
            failures = [line for line in result.stdout.splitlines() if line.startswith("FAIL")]
            if failures and all("NO-LINK" in line for line in failures):
                print("skipped: the Wi-Fi cannot be connected from scripts in this build "
                      "(the device kinds are not joined to the links)")
                return qxtestkit.SKIP
            return result.returncode


if __name__ == "__main__":
    sys.exit(main())
