#!/usr/bin/env python3
"""A host of the secure channel for the tests, on 127.0.0.1 and free ports.

    channel_host.py [--key-bits N] SERVICE...

Each SERVICE listens on a port of its own and serves every connection in a
thread. Every service checks what the terminal sends (MsgRequest's fixed
bytes, challenges and K in 1..254, the PKCS #1 v1.5 key block 01 01 X K AA,
its own tag in the terminal's version-3 headers) and records each violation.
After the handshake the host echoes every Data packet back as a Data packet
(the resumption's first data too).

    echo         fresh handshakes answered with MsgQxKeyAccept and a session
                 id; resumptions of a known session accepted
    plain        fresh handshakes answered with MsgKeyAccept (no session id)
    v2           as echo, but the host writes version-2 headers (no tag)
    refuse       every resumption refused with MsgAccept: a full key exchange
                 whose challenge is the sign the terminal sent
    abort        MsgAbort for a version-3 MsgRequest; version 1 is served
    abortalways  MsgAbort for every MsgRequest
    badproof     a key accept that is not the challenge under the session key
    foreigntag   the key accept's header carries another tag than MsgAccept's
    cutaccept    a MsgAccept whose modulus length runs past its body
    shortkey     a 40-byte modulus (too short for the key block)
    zeromodulus  a modulus of value 0
    otherkey     a handshake under a second RSA key (refused when pinned)
    lyingdata    the answer to the first Data packet claims one byte more
                 than it carries
    cutdata      the answer to the first Data packet stops in its body and
                 the connection closes

When every service listens, one line of JSON goes to stdout: {"ports":
{service: port}, "pin": SHA-256 of the main key as the terminal pins it}.
When stdin ends, a last line of JSON: {"violations": [...], "secrets":
[hex of every session key and K], "seen": {service: [events]}}.
"""
import argparse
import hashlib
import json
import os
import socket
import sys
import threading

from cryptography.hazmat.primitives.asymmetric import padding, rsa
from cryptography.hazmat.primitives.ciphers import Cipher, modes

try:  # the cipher's home since cryptography 43
    from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
except ImportError:  # Debian's 38
    from cryptography.hazmat.primitives.ciphers.algorithms import TripleDES

CBC_VECTOR = bytes([0x51, 0x78, 0x56, 0x4D, 0x2D, 0x53, 0x43, 0x31])
REQUEST, ACCEPT, KEYEXCHG, KEYACCEPT, DATA, QXKEYEXCHG, QXKEYACCEPT, ABORT = 129, 130, 131, 132, 133, 134, 135, 255

lock = threading.Lock()
violations = []
secrets = []
seen = {}
sessions = []  # (session id, challenge, session key)


def note(service, event):
    with lock:
        seen.setdefault(service, []).append(event)


def violation(service, text):
    with lock:
        violations.append("%s: %s" % (service, text))


def triple(key):
    """A 16-byte key K1 K2 as the 24 bytes K1 K2 K1."""
    return TripleDES(key + key[:8])


def ecb(key, data, encrypt=True):
    c = Cipher(triple(key), modes.ECB())
    op = c.encryptor() if encrypt else c.decryptor()
    return op.update(data) + op.finalize()


def cbc(key, data, encrypt=True):
    c = Cipher(triple(key), modes.CBC(CBC_VECTOR))
    op = c.encryptor() if encrypt else c.decryptor()
    return op.update(data) + op.finalize()


def pad8(data):
    return data + bytes(-len(data) % 8)


def in_range(b):
    return all(1 <= x <= 254 for x in b)


class Closed(Exception):
    pass


class Conn:
    def __init__(self, sock, service, version=None, tag=None):
        self.sock = sock
        self.service = service
        self.version = version  # the version the host writes; None: the terminal's
        self.tag = tag or os.urandom(4)
        self.peer_version = 3

    def read(self, n):
        out = b""
        while len(out) < n:
            chunk = self.sock.recv(n - len(out))
            if not chunk:
                raise Closed()
            out += chunk
        return out

    def read_packet(self):
        ptype, version = self.read(2)
        tag = self.read(4) if version >= 3 else None
        length = int.from_bytes(self.read(2), "big")
        body = self.read(length)
        self.peer_version = version
        return ptype, version, tag, body

    def send(self, ptype, body, tag=None, version=None):
        v = version or self.version or self.peer_version
        header = bytes([ptype, v])
        if v >= 3:
            header += tag or self.tag
        self.sock.sendall(header + len(body).to_bytes(2, "big") + body)

    def expect(self, ptype):
        got, version, tag, body = self.read_packet()
        if got != ptype:
            violation(self.service, "expected type %d, got %d" % (ptype, got))
            raise Closed()
        if version >= 3 and (self.version or self.peer_version) >= 3 and tag != self.tag:
            violation(self.service, "type %d sent with tag %s, not the host's %s" % (got, tag.hex(), self.tag.hex()))
        return body


class Host:
    def __init__(self, key, other_key):
        self.key = key
        self.other_key = other_key

    @staticmethod
    def accept_body(x, modulus, exponent):
        return bytes(2) + x + len(modulus).to_bytes(2, "big") + modulus + bytes([len(exponent)]) + exponent

    @staticmethod
    def public_bytes(key):
        numbers = key.public_key().public_numbers()
        k = (numbers.n.bit_length() + 7) // 8
        return numbers.n.to_bytes(k, "big"), numbers.e.to_bytes(3, "big")

    def key_exchange(self, c, challenge, key=None):
        """MsgAccept, then KeyExchg read and checked: the session key."""
        key = key or self.key
        x = os.urandom(16)
        modulus, exponent = self.public_bytes(key)
        c.send(ACCEPT, self.accept_body(x, modulus, exponent))
        block = c.expect(KEYEXCHG)
        if len(block) != len(modulus):
            violation(c.service, "KeyExchg of %d bytes for a %d-byte modulus" % (len(block), len(modulus)))
        plain = key.decrypt(block, padding.PKCS1v15())
        if len(plain) != 35 or plain[:2] != b"\x01\x01" or plain[2:18] != x or plain[34] != 0xAA:
            violation(c.service, "the key block is not 01 01 X K AA")
        k = plain[18:34]
        if not in_range(k):
            violation(c.service, "K holds 0 or 255")
        session_key = ecb(k, x)
        with lock:
            secrets.extend([k.hex(), session_key.hex()])
        return session_key

    def finish(self, c, challenge, session_key, with_id=True):
        proof = ecb(session_key, challenge)
        if with_id:
            sid = os.urandom(4)
            with lock:
                sessions.append((sid, challenge, session_key))
            c.send(QXKEYACCEPT, proof + sid)
        else:
            with lock:
                sessions.append((bytes(4), challenge, session_key))
            c.send(KEYACCEPT, proof)

    def find_session(self, sid, sign):
        with lock:
            for s_id, challenge, key in sessions:
                if (sid == s_id or sid == bytes(4)) and ecb(key, challenge) == sign:
                    return challenge, key
        return None

    def echo(self, c, session_key, first=None):
        replies = 0
        pending = [first] if first is not None else []
        while True:
            if pending:
                plain = pending.pop()
            else:
                body = c.expect(DATA)
                length = int.from_bytes(body[:2], "big")
                cipher = body[2:]
                if len(cipher) != len(pad8(bytes(length))):
                    violation(c.service, "Data of %d plain bytes carries %d" % (length, len(cipher)))
                plain = cbc(session_key, cipher, False)[:length]
            note(c.service, "data:%d" % len(plain))
            out = cbc(session_key, pad8(plain))
            if c.service == "lyingdata" and replies == 0:
                c.send(DATA, (len(out) + 1).to_bytes(2, "big") + out)
            elif c.service == "cutdata" and replies == 0:
                body = len(plain).to_bytes(2, "big") + out
                header = bytes([DATA, c.version or c.peer_version])
                if (c.version or c.peer_version) >= 3:
                    header += c.tag
                c.sock.sendall(header + len(body).to_bytes(2, "big") + body[:len(body) // 2])
                raise Closed()
            else:
                c.send(DATA, len(plain).to_bytes(2, "big") + out)
            replies += 1

    def serve(self, sock, service):
        c = Conn(sock, service, version=2 if service == "v2" else None)
        try:
            with sock:
                self.run(c)
        except (Closed, OSError, ValueError):
            pass

    def run(self, c):
        service = c.service
        ptype, version, tag, body = c.read_packet()
        if version >= 3 and tag != bytes(4):
            violation(service, "the first header carries a tag")
        if ptype == REQUEST:
            note(service, "request:v%d" % version)
            if body[:2] != b"\x00\x01" or len(body) != 18 or not in_range(body[2:]):
                violation(service, "MsgRequest is not 00 01 and 16 bytes in 1..254")
            challenge = body[2:18]
            while service == "abortalways" or (service == "abort" and version >= 3):
                c.send(ABORT, b"\x01")
                ptype, version, tag, body = c.read_packet()
                if ptype != REQUEST:
                    violation(service, "after MsgAbort came type %d" % ptype)
                    return
                note(service, "request:v%d" % version)
                if version >= 3:
                    violation(service, "after MsgAbort the request is still version %d" % version)
                challenge = body[2:18]
            if service == "cutaccept":
                modulus, exponent = self.public_bytes(self.key)
                full = self.accept_body(os.urandom(16), modulus, exponent)
                cut = bytearray(full[:20 + len(modulus) // 2])
                c.send(ACCEPT, bytes(cut))
                c.read(1)  # the terminal answers nothing: wait for its close
                return
            if service in ("shortkey", "zeromodulus"):
                modulus = (bytes([0xC3]) + os.urandom(38) + b"\x01") if service == "shortkey" else bytes(64)
                c.send(ACCEPT, self.accept_body(os.urandom(16), modulus, b"\x01\x00\x01"))
                c.read(1)
                return
            session_key = self.key_exchange(c, challenge, self.other_key if service == "otherkey" else None)
            if service == "badproof":
                proof = bytearray(ecb(session_key, challenge))
                proof[0] ^= 1
                c.send(KEYACCEPT, bytes(proof))
                c.read(1)
                return
            if service == "foreigntag":
                other = bytes(b ^ 0x5A for b in c.tag)
                c.send(KEYACCEPT, ecb(session_key, challenge), tag=other)
                c.read(1)
                return
            self.finish(c, challenge, session_key, with_id=service != "plain")
            note(service, "handshake")
            self.echo(c, session_key)
        elif ptype == QXKEYEXCHG:
            sid, sign, rnd = body[:4], body[4:20], body[20:36]
            note(service, "resumption")
            if not in_range(rnd):
                violation(service, "the random bytes of QxKeyExchg hold 0 or 255")
            length = int.from_bytes(body[36:38], "big")
            found = None if service == "refuse" else self.find_session(sid, sign)
            if found is None:
                # Refused: a full key exchange whose challenge is the sign.
                note(service, "refused")
                session_key = self.key_exchange(c, sign)
                self.finish(c, sign, session_key)
                note(service, "handshake")
                self.echo(c, session_key)
                return
            challenge, key = found
            first = cbc(key, body[38:], False)[:length]
            self.finish(c, challenge, key)
            note(service, "resumed")
            self.echo(c, key, first)
        else:
            violation(service, "the first packet is type %d" % ptype)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--key-bits", type=int, default=1024)
    parser.add_argument("services", nargs="+")
    args = parser.parse_args()
    key = rsa.generate_private_key(public_exponent=65537, key_size=args.key_bits)
    other_key = rsa.generate_private_key(public_exponent=65537, key_size=args.key_bits)
    host = Host(key, other_key)
    modulus, exponent = Host.public_bytes(key)
    ports = {}
    for service in args.services:
        listener = socket.socket()
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)
        ports[service] = listener.getsockname()[1]

        def accept_loop(listener=listener, service=service):
            while True:
                try:
                    conn, _ = listener.accept()
                except OSError:
                    return
                threading.Thread(target=host.serve, args=(conn, service), daemon=True).start()

        threading.Thread(target=accept_loop, daemon=True).start()
    print(json.dumps({"ports": ports, "pin": hashlib.sha256(modulus + exponent).hexdigest()}), flush=True)
    sys.stdin.read()
    with lock:
        print(json.dumps({"violations": violations, "secrets": secrets, "seen": seen}), flush=True)


if __name__ == "__main__":
    main()
