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
import json
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts", "tests"))
import qxtestkit  # noqa: E402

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
    keys = qxtestkit.port_keys(ports) + "test.pinned=%s\n" % ("yes" if pin else "no")
    if pin:
        keys += "channel.hostKeySha256=%s\n" % pin
    package = qxtestkit.script_package(scratch, "channeltests", args.folder, keys)
    # The working folder stays in the scratch folder, which is searched for
    # key material afterwards.
    env = dict(os.environ, TMPDIR=scratch)
    return qxtestkit.run_qxtest(args, package, keep=True, env=env).returncode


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
    args = qxtestkit.runner_arguments("--host")

    status = 0
    with qxtestkit.Peer(args.host, *SERVICES) as host:
        with tempfile.TemporaryDirectory(prefix="qx-channel-") as scratch:
            for pin in (None, host.hello["pin"]):
                if run_qxtest(args, scratch, host.hello["ports"], pin) != 0:
                    print("channel tests failed (pinned key: %s)" % bool(pin), file=sys.stderr)
                    status = 1
            host.close_stdin()
            report = json.loads(host.readline())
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
    return status


if __name__ == "__main__":
    sys.exit(main())
