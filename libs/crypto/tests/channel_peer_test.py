#!/usr/bin/env python3
"""Runs the secure channel's script tests against a Python host.

    channel_peer_test.py --qxtest QXTEST --qxvm QXVM --stubs STUBS --host HOST.py FOLDER

Starts the host of HOST.py on 127.0.0.1 (one port per service), copies the
.wmls files of FOLDER into a scratch package folder whose config.ini names
the services' ports as the system keys "test.<service>.port", and runs
qxtest there twice: without a pinned host key, then with the system key
"channel.hostKeySha256" set to the host's key ("test.pinned" tells the
scripts which run they are in). Then it checks the host's report: no
violation of the protocol by the terminal, every service saw what its test
drives, and no session key or K of the host's report appears in the
terminal's log or anywhere in the scratch folder.
Exit status: 0 when all of that holds.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

SERVICES = ["echo", "plain", "v2", "refuse", "abort", "abortalways", "badproof", "foreigntag", "cutaccept",
            "shortkey", "zeromodulus", "otherkey", "lyingdata", "cutdata"]

# What each service must have seen over both runs.
EXPECTED = {
    "echo": ["request:v3", "handshake", "resumption", "resumed", "data:65528", "data:7", "data:1"],
    "plain": ["request:v3", "handshake", "data:1"],
    "v2": ["request:v3", "handshake", "data:5"],
    "refuse": ["resumption", "refused", "handshake", "data:7"],
    "abort": ["request:v3", "request:v1", "handshake", "data:4"],
    "abortalways": ["request:v3", "request:v1"],
}


def subsequence(want, got):
    return all(w in got for w in want)


def run_qxtest(args, scratch, ports, pin):
    package = os.path.join(scratch, "channeltests")
    shutil.rmtree(package, ignore_errors=True)
    os.mkdir(package)
    for name in os.listdir(args.folder):
        if name.endswith(".wmls"):
            shutil.copy(os.path.join(args.folder, name), package)
    with open(os.path.join(package, "config.ini"), "w") as config:
        config.write("[General]\nskinName=none\n[ApplicationData]\n")
        for name, port in ports.items():
            config.write("test.%s.port=%d\n" % (name, port))
        config.write("test.pinned=%s\n" % ("yes" if pin else "no"))
        if pin:
            config.write("channel.hostKeySha256=%s\n" % pin)
    # The working folder stays in the scratch folder, which is searched for
    # key material afterwards.
    env = dict(os.environ, TMPDIR=scratch)
    result = subprocess.run([args.qxtest, "--keep", "--qxvm", args.qxvm, "--stubs", args.stubs, package], env=env)
    return result.returncode


def files_holding(folder, needles):
    found = []
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            try:
                with open(path, "rb") as f:
                    data = f.read()
            except OSError:
                continue
            low = data.lower()
            for n in needles:
                if bytes.fromhex(n) in data or n.encode() in low:
                    found.append(path)
                    break
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--qxtest", required=True)
    parser.add_argument("--qxvm", required=True)
    parser.add_argument("--stubs", required=True)
    parser.add_argument("--host", required=True)
    parser.add_argument("folder")
    args = parser.parse_args()

    host = subprocess.Popen([sys.executable, args.host] + SERVICES, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            text=True)
    status = 0
    try:
        hello = json.loads(host.stdout.readline())
        with tempfile.TemporaryDirectory(prefix="qx-channel-") as scratch:
            for pin in (None, hello["pin"]):
                if run_qxtest(args, scratch, hello["ports"], pin) != 0:
                    print("channel tests failed (pinned key: %s)" % bool(pin), file=sys.stderr)
                    status = 1
            host.stdin.close()
            report = json.loads(host.stdout.readline())
            for v in report["violations"]:
                print("protocol violation by the terminal: " + v, file=sys.stderr)
                status = 1
            for service, want in EXPECTED.items():
                got = report["seen"].get(service, [])
                if not subsequence(want, got):
                    print("host service %s saw %s, expected all of %s" % (service, got, want), file=sys.stderr)
                    status = 1
            if not report["secrets"]:
                print("the host made no session keys", file=sys.stderr)
                status = 1
            leaks = files_holding(scratch, report["secrets"])
            if leaks:
                print("a session key or K was written to %s" % leaks, file=sys.stderr)
                status = 1
    finally:
        if host.stdin and not host.stdin.closed:
            host.stdin.close()
        host.wait(timeout=30)
    return status


if __name__ == "__main__":
    sys.exit(main())
