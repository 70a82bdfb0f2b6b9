#!/usr/bin/env python3
"""An HTTP/1.1 peer for the HTTP module's script tests, on 127.0.0.1.

    http_peer.py          prints {"http": port} and serves until stdin closes

Paths:
  /plain               200 "plain body" with Content-Length; headers X-Info: "first second"
  /empty               200 with Content-Length: 0
  /chunked             the body "chunked body of three pieces" in three chunks
  /close               HTTP/1.0 style: no length, the body ends when the peer closes
  /big                 5000 bytes (i % 251), Content-Length
  /basic               Basic user "user" password "secret": 200 "basic ok", else 401
  /digest?alg=A&qop=Q  Digest (A: MD5 or MD5-sess; Q: auth, auth-int or
                       "auth,auth-int"), user "Mufasa" password "Circle of Life":
                       the response value is checked (for auth-int over the
                       request body), 200 "digest ok <qop> <alg>" or 401
  /bearer              200 "bearer ok" when Authorization is "Bearer tok-123", else 401
  /last                200 with the raw bytes of the request before this one
Every request's raw bytes (request line, headers and body) are kept for /last.
"""
import hashlib
import json
import os
import socketserver
import sys
import threading
import urllib.parse

USER, PASSWORD = "Mufasa", "Circle of Life"
REALM = "qx@test"
NONCE = "dcd98b7102dd2f0e8b11d0f600bfb0c093"
OPAQUE = "5ccc069c403ebaf9f0171e9517f40e41"

last_raw = b""
state_lock = threading.Lock()


def md5(text):
    return hashlib.md5(text.encode("latin-1") if isinstance(text, str) else text).hexdigest()


def parse_params(text):
    params, at = {}, 0
    while at < len(text):
        while at < len(text) and text[at] in " ,\t":
            at += 1
        eq = text.find("=", at)
        if eq < 0:
            break
        name = text[at:eq].strip().lower()
        at = eq + 1
        if at < len(text) and text[at] == '"':
            end = at + 1
            value = ""
            while end < len(text) and text[end] != '"':
                if text[end] == "\\":
                    end += 1
                value += text[end]
                end += 1
            at = end + 1
        else:
            end = text.find(",", at)
            end = len(text) if end < 0 else end
            value = text[at:end].strip()
            at = end
        params[name] = value
    return params


class Handler(socketserver.StreamRequestHandler):
    def read_request(self):
        raw = b""
        line = self.rfile.readline(65537)
        if not line:
            return None
        raw += line
        headers = {}
        while True:
            h = self.rfile.readline(65537)
            if not h:
                return None
            raw += h
            if h in (b"\r\n", b"\n"):
                break
            name, _, value = h.decode("latin-1").partition(":")
            headers.setdefault(name.strip().lower(), value.strip())
        body = b""
        length = int(headers.get("content-length", "0") or 0)
        if length:
            body = self.rfile.read(length)
            raw += body
        method, target, _ = line.decode("latin-1").split(" ", 2)
        return method, target, headers, body, raw

    def send(self, status, body=b"", extra=(), close=False, length=True):
        head = "HTTP/1.1 %d %s\r\n" % (status, {200: "OK", 401: "Unauthorized"}.get(status, "X"))
        for k, v in extra:
            head += "%s: %s\r\n" % (k, v)
        if length:
            head += "Content-Length: %d\r\n" % len(body)
        if close:
            head += "Connection: close\r\n"
        self.wfile.write(head.encode("latin-1") + b"\r\n" + body)
        self.wfile.flush()

    def digest(self, method, target, query, headers, body):
        alg = query.get("alg", ["MD5"])[0]
        qop = query.get("qop", ["auth"])[0]
        auth = headers.get("authorization", "")
        challenge = ('Digest realm="%s", qop="%s", nonce="%s", opaque="%s", algorithm=%s'
                     % (REALM, qop, NONCE, OPAQUE, alg))
        if not auth.startswith("Digest "):
            return self.send(401, b"who are you", [("WWW-Authenticate", challenge)])
        p = parse_params(auth[7:])
        ha1 = md5("%s:%s:%s" % (p.get("username"), REALM, PASSWORD))
        if alg == "MD5-sess":
            ha1 = md5("%s:%s:%s" % (ha1, NONCE, p.get("cnonce")))
        a2 = "%s:%s" % (method, p.get("uri"))
        if p.get("qop") == "auth-int":
            a2 += ":" + md5(body)
        want = md5("%s:%s:%s:%s:%s:%s" % (ha1, NONCE, p.get("nc"), p.get("cnonce"), p.get("qop"), md5(a2)))
        ok = (p.get("response") == want and p.get("uri") == target and p.get("opaque") == OPAQUE
              and p.get("realm") == REALM and p.get("algorithm") == alg and p.get("qop") in qop.split(",")
              and len(p.get("cnonce", "")) >= 16)
        if not ok:
            return self.send(401, b"wrong answer", [("WWW-Authenticate", challenge)])
        self.send(200, ("digest ok %s %s" % (p.get("qop"), alg)).encode())

    def handle(self):
        global last_raw
        while True:
            request = self.read_request()
            if request is None:
                return
            method, target, headers, body, raw = request
            with state_lock:
                previous, last_raw = last_raw, raw
            url = urllib.parse.urlsplit(target)
            query = urllib.parse.parse_qs(url.query)
            path = url.path
            if path == "/plain":
                self.send(200, b"plain body", [("X-Info", "first second")])
            elif path == "/empty":
                self.send(200, b"")
            elif path == "/chunked":
                self.wfile.write(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                 b"8\r\nchunked \r\n8;x=y\r\nbody of \r\nc\r\nthree pieces\r\n0\r\n\r\n")
                self.wfile.flush()
            elif path == "/close":
                self.wfile.write(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil the peer closes")
                self.wfile.flush()
                return
            elif path == "/big":
                self.send(200, bytes(i % 251 for i in range(5000)))
            elif path == "/basic":
                import base64
                good = "Basic " + base64.b64encode(b"user:secret").decode()
                if headers.get("authorization") == good:
                    self.send(200, b"basic ok")
                else:
                    self.send(401, b"no", [("WWW-Authenticate", 'Basic realm="%s"' % REALM)])
            elif path == "/digest":
                self.digest(method, target, query, headers, body)
            elif path == "/bearer":
                if headers.get("authorization") == "Bearer tok-123":
                    self.send(200, b"bearer ok")
                else:
                    self.send(401, b"no", [("WWW-Authenticate", "Bearer")])
            elif path == "/last":
                self.send(200, previous)
            else:
                self.send(404, b"")


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(json.dumps({"http": server.server_address[1]}), flush=True)
    sys.stdin.read()
    server.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())
