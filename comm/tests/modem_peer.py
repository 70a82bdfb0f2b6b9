#!/usr/bin/env python3
"""A modem for the serial tests, on the far end of a pseudo-terminal pair.

    modem_peer.py PATH [COMMAND=ANSWER]...

Opens PATH raw, prints "ready", then reads commands: each text ended by a
carriage return is printed on its own line (stdout) and answered with the
ANSWER given for it ("\\r" and "\\n" in an answer stand for those bytes), or,
for a command without one, with the command itself and a carriage return.
Runs until the pseudo-terminal hangs up or the process is ended.
"""
import os
import sys
import tty


def main():
    path = sys.argv[1]
    answers = {}
    for item in sys.argv[2:]:
        command, _, answer = item.partition("=")
        answers[command] = answer.replace("\\r", "\r").replace("\\n", "\n")
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    print("ready", flush=True)
    pending = b""
    while True:
        try:
            data = os.read(fd, 256)
        except OSError:
            return 0
        if not data:
            return 0
        pending += data
        while b"\r" in pending:
            line, _, pending = pending.partition(b"\r")
            command = line.decode("latin-1")
            print(command, flush=True)
            answer = answers.get(command, command + "\r")
            os.write(fd, answer.encode("latin-1"))


if __name__ == "__main__":
    sys.exit(main())
