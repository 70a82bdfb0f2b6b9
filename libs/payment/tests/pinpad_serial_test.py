"""The PIN pad module in serial mode against a Python PIN pad over a pair of
pseudo-terminals made by socat: runs peer/pinpad_serial.wmls through qxtest
with serial mode switched on in config.ini, then checks the frames the PIN
pad received byte for byte ("OPN" and the "get" parameter among them) and
that no PIN block reached the test output."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import termios
import time
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pinpad_peer import PinpadPeer  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--qxtest", required=True)
    parser.add_argument("--qxvm", required=True)
    parser.add_argument("--stubs", required=True)
    parser.add_argument("--module", required=True)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="qx-pinpad-")
    socat = None
    try:
        ours, theirs = os.path.join(work, "ttyPP"), os.path.join(work, "ttyPEER")
        socat = subprocess.Popen(["socat", "pty,raw,echo=0,link=" + ours, "pty,raw,echo=0,link=" + theirs],
                                 stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(ours) and os.path.exists(theirs):
                break
            time.sleep(0.05)
        else:
            print("socat made no pseudo-terminals", file=sys.stderr)
            return 1
        fd = os.open(theirs, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        tty.setraw(fd, termios.TCSANOW)
        peer = PinpadPeer(fd)
        peer.start()

        folder = os.path.join(work, "pinpad_serial")
        os.mkdir(folder)
        shutil.copy(args.module, folder)
        with open(os.path.join(folder, "config.ini"), "w") as f:
            f.write("[ApplicationData]\npinpad.serialModeEnabled=1\n")
            f.write("serial.ports=%s,%s\n" % (os.path.join(work, "ttyNONE"), ours))
        run = subprocess.run([args.qxtest, "--qxvm", args.qxvm, "--stubs", args.stubs, folder],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
        peer.stop = True
        output = run.stdout
        errors = []
        if run.returncode != 0:
            errors.append("qxtest failed:\n" + output)
        for secret in ("0123456789ABCDEF", "CARD DATA"):
            if secret in output:
                errors.append("PIN or card data in the test output")

        frames = peer.frames
        names = [name for _, name, _ in frames]
        params = {}
        for raw, name, p in frames:
            params.setdefault(name, []).append(p)
        opn = [raw for raw, name, _ in frames if name == "OPN"]
        expect = [
            ("OPN frame", opn[:1], [bytes([0x16, 0x4F, 0x50, 0x4E, 0x17, 0xA8, 0xA9])]),
            ("GEN parameter", params.get("GEN", [])[:1], [["0300602CDEF"]]),
            ("DSP two lines", params.get("DSP"), [["LINHA UM        LINHA DOIS      "]]),
            ("TLI acquirer and default timestamp", params.get("TLI"), [["010101999900"]]),
            ("TLR records", params.get("TLR"), [["01abc"], ["01def"], ["01XYZ"]]),
            ("GCR request with the timestamp",
             params.get("GCR", [])[:1], [["2000000000100013122620120000" + "2612131200" + "000"]]),
            ("GCR default timestamp", params.get("GCR", [])[1:2],
             [["0000000000100013122620120000" + "0101999900" + "000"]]),
            ("CLO message", params.get("CLO"), [["ATE LOGO" + " " * 24]]),
            ("GIN sent once per call", len(params.get("GIN", [])), 5),
        ]
        for what, got, want in expect:
            if got != want:
                errors.append("%s: expected %r, got %r" % (what, want, got))
        if "GKY" in names:
            errors.append("unexpected GKY")
        if errors:
            print("\n".join(errors))
            return 1
        print("serial PIN pad: %d frames checked" % len(frames))
        return 0
    finally:
        if socat:
            socat.terminate()
            socat.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
