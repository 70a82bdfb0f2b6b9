#!/usr/bin/env python3
"""Network peers for the communications tests, on 127.0.0.1 and free ports.

    peer.py SERVICE...

Each SERVICE listens on a port of its own (chosen by the system) and serves
every connection in a thread:

    echo            sends back every byte it receives
    closeafter:N    sends N pattern bytes (byte i is i % 251), then closes
    silent          reads and drops everything, never sends, never closes first
    stall           reads nothing at all (the sender's socket fills up)
    digest:N        reads N bytes, answers the SHA-256 of them in 64 hex digits
    slowdigest:N    digest:N reading 1024 bytes a millisecond (the sender's
                    socket fills up, so its sends are partial)
    hostile:SEED    sends random bytes in random pieces, with pauses, and ends
                    each connection early: a close or a reset (fuzzing the reads)
    client:PORT     no listening: connects to 127.0.0.1:PORT (retrying for up to
                    20 s), sends "ping", reads 4 bytes, answers "ok" when they
                    are "pong" and "no" otherwise, then closes

When every service listens, one line of JSON goes to stdout: the port of each
listening service under its name ("echo", "closeafter", ...). The peers run
until stdin reaches its end (the test that started them ended) or a signal.
"""
import hashlib
import json
import random
import socket
import sys
import threading
import time


def pattern(n):
    return bytes(i % 251 for i in range(n))


def serve(listener, handler):
    while True:
        try:
            conn, _ = listener.accept()
        except OSError:
            return
        threading.Thread(target=handler, args=(conn,), daemon=True).start()


def echo(conn):
    with conn:
        while True:
            try:
                data = conn.recv(65536)
            except OSError:
                return
            if not data:
                return
            try:
                conn.sendall(data)
            except OSError:
                return


def close_after(n):
    def handler(conn):
        with conn:
            try:
                conn.sendall(pattern(n))
            except OSError:
                pass
    return handler


def silent(conn):
    with conn:
        while True:
            try:
                if not conn.recv(65536):
                    return
            except OSError:
                return


def stall(conn):
    with conn:
        try:
            conn.recv(1, socket.MSG_PEEK)  # returns when the first byte comes; nothing is taken
            while conn.recv(1, socket.MSG_PEEK):
                time.sleep(1)
        except OSError:
            pass


def digest(n, slow):
    def handler(conn):
        with conn:
            h = hashlib.sha256()
            left = n
            try:
                while left > 0:
                    data = conn.recv(min(left, 1024 if slow else 65536))
                    if not data:
                        break
                    h.update(data)
                    left -= len(data)
                    if slow:
                        time.sleep(0.001)
                conn.sendall(h.hexdigest().encode())
                conn.recv(1)
            except OSError:
                pass
    return handler


def hostile(seed):
    counter = [0]
    lock = threading.Lock()

    def handler(conn):
        with lock:
            counter[0] += 1
            rng = random.Random(seed * 7919 + counter[0])
        with conn:
            try:
                for _ in range(rng.randint(0, 12)):
                    conn.sendall(bytes(rng.getrandbits(8) for _ in range(rng.randint(1, 9000))))
                    if rng.random() < 0.3:
                        time.sleep(rng.random() * 0.05)
                if rng.random() < 0.5:
                    # A reset instead of an orderly close.
                    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
            except OSError:
                pass
    return handler


def client(port):
    deadline = time.time() + 20
    while time.time() < deadline:
        try:
            conn = socket.create_connection(("127.0.0.1", port), timeout=10)
        except OSError:
            time.sleep(0.05)
            continue
        with conn:
            try:
                conn.sendall(b"ping")
                got = b""
                while len(got) < 4:
                    part = conn.recv(4 - len(got))
                    if not part:
                        break
                    got += part
                conn.sendall(b"ok" if got == b"pong" else b"no")
                time.sleep(0.2)
            except OSError:
                pass
        return


def main():
    ports = {}
    for request in sys.argv[1:]:
        name, _, arg = request.partition(":")
        if name == "client":
            threading.Thread(target=client, args=(int(arg),), daemon=True).start()
            continue
        handler = {"echo": lambda: echo, "silent": lambda: silent, "stall": lambda: stall,
                   "closeafter": lambda: close_after(int(arg)),
                   "digest": lambda: digest(int(arg), False), "slowdigest": lambda: digest(int(arg), True),
                   "hostile": lambda: hostile(int(arg or "1"))}.get(name)
        if handler is None:
            print("peer.py: unknown service " + request, file=sys.stderr)
            return 2
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)
        ports[name] = listener.getsockname()[1]
        threading.Thread(target=serve, args=(listener, handler()), daemon=True).start()
    print(json.dumps(ports), flush=True)
    sys.stdin.read()
    return 0


if __name__ == "__main__":
    sys.exit(main())
