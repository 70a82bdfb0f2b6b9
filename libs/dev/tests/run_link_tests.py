#!/usr/bin/env python3
"""Runs the device kinds' script tests against the communications layer.

    run_link_tests.py --qxtest QXTEST --qxvm QXVM --stubs STUBS --modem-peer MODEM_PEER.py FOLDER

Makes two pairs of pseudo-terminals with socat: on the far end of the first
an echo peer sends back every byte it gets (the serial device and the
printer are on its near end, serial list index 0); on the far end of the
second the Python modem of comm/tests answers "ATI\\r" with "QXMODEM\\r"
(the modem, index 2). Index 1 names a path that does not exist. Copies the
.wmls files of FOLDER into a scratch package folder with a config.ini that
supports the simulated Wi-Fi (3 networks) and GPRS (APN "apn.teste", a SIM
card, full battery), sets "serial.ports", and tells the scripts what this
host's Ethernet is, as worked out here from /sys/class/net and the adapter's
address (SIOCGIFADDR): "test.eth.present" 1 or 0 and "test.eth.address" as
a signed 32-bit number. Runs qxtest there. Exit status: qxtest's.
"""
import fcntl
import os
import select
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import tty

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts", "tests"))
import qxtestkit  # noqa: E402


def ethernet():
    """(present, address) of the first Ethernet adapter that is up, as the terminal looks for it."""
    root = "/sys/class/net"
    try:
        names = os.listdir(root)
    except OSError:
        return 0, 0
    for name in names:
        if name.startswith("."):
            continue
        base = os.path.join(root, name)

        def read(leaf):
            try:
                with open(os.path.join(base, leaf)) as f:
                    return f.readline().strip()
            except OSError:
                return ""
        if read("type") != "1" or os.path.isdir(os.path.join(base, "wireless")) or read("operstate") != "up":
            continue
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            try:
                reply = fcntl.ioctl(s.fileno(), 0x8915, struct.pack("256s", name.encode()[:15]))  # SIOCGIFADDR
                address = struct.unpack("!i", reply[20:24])[0]
            except OSError:
                address = 0
        return 1, address
    return 0, 0


def wait_for(paths):
    for _ in range(500):
        if all(os.path.exists(p) for p in paths):
            return True
        time.sleep(0.01)
    return False


def echo(path, stop):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    while not stop.is_set():
        ready, _, _ = select.select([fd], [], [], 0.1)
        if not ready:
            continue
        try:
            data = os.read(fd, 4096)
        except OSError:
            break
        if not data:
            break
        os.write(fd, data)
    os.close(fd)


def main():
    args = qxtestkit.runner_arguments("--modem-peer")

    with tempfile.TemporaryDirectory(prefix="qx-dev-links-") as scratch:
        serial, serial_far = os.path.join(scratch, "serial"), os.path.join(scratch, "serial-far")
        modem, modem_far = os.path.join(scratch, "modem"), os.path.join(scratch, "modem-far")
        socats = [subprocess.Popen(["socat", "pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b])
                  for a, b in ((serial, serial_far), (modem, modem_far))]
        stop = threading.Event()
        peer = None
        try:
            if not wait_for([serial, serial_far, modem, modem_far]):
                print("socat made no pseudo-terminals", file=sys.stderr)
                return 1
            echoer = threading.Thread(target=echo, args=(serial_far, stop))
            echoer.start()
            peer = subprocess.Popen([sys.executable, args.modem_peer, modem_far, "ATI=QXMODEM\\r"],
                                    stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
            if peer.stdout.readline().strip() != "ready":
                print("the modem peer did not start", file=sys.stderr)
                return 1
            present, address = ethernet()
            keys = ("wifi.support=1\nwifi.available.net=3\n"
                    "wless.support=1\nwless.apn=apn.teste\nwless.simcard=89550000000000000017\n"
                    "battery.level=5\n"
                    "serial.ports=%s,%s,%s\n" % (serial, os.path.join(scratch, "none"), modem) +
                    "test.eth.present=%d\ntest.eth.address=%d\n" % (present, address))
            package = qxtestkit.script_package(scratch, "linktests", args.folder, keys)
            return qxtestkit.run_qxtest(args, package).returncode
        finally:
            stop.set()
            if peer:
                peer.kill()
                peer.wait()
            for s in socats:
                s.kill()
                s.wait()


if __name__ == "__main__":
    sys.exit(main())
