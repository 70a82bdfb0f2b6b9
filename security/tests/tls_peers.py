#!/usr/bin/env python3
"""Certificates and TLS servers for the TLS tests, made at test time.

    tls_peers.py certs DIR         makes the certificates in DIR
    tls_peers.py serve DIR NAME... makes them (when missing) and runs one
                                   `openssl s_server -www` per NAME on
                                   127.0.0.1 with a free port; prints one line
                                   of JSON {NAME: port, ...} and serves until
                                   its standard input closes.

Every key is RSA 2048 bits, every signature SHA-256. DIR gets:
  ca.pem             the test CA (the trusted-certificate file)
  other-ca.pem       a CA nobody trusts
  <name>.pem/.key    server certificates:
    good       CN localhost, SAN DNS:localhost and IP:127.0.0.1, valid now
    expired    as good, valid 2001..2002
    notyet     as good, valid 2090..2091
    wronghost  CN other.example, SAN DNS:other.example
    selfsigned CN localhost, signed by its own key
    unknownca  CN localhost, signed by other-ca
Dates are given to `openssl ca` explicitly (-startdate/-enddate).

The name "stall" is not an s_server: a Python TLS 1.2 server with the good
certificate that completes each handshake and then never reads, so a
client's writes fill the connection and stop.
"""
import json
import os
import shutil
import tempfile
import socket
import ssl
import subprocess
import sys
import threading
import time

SERVERS = {
    "good": ("localhost", "DNS:localhost,IP:127.0.0.1", "ca", None),
    "expired": ("localhost", "DNS:localhost,IP:127.0.0.1", "ca", ("20010101000000Z", "20020101000000Z")),
    "notyet": ("localhost", "DNS:localhost,IP:127.0.0.1", "ca", ("20900101000000Z", "20910101000000Z")),
    "wronghost": ("other.example", "DNS:other.example", "ca", None),
    "selfsigned": ("localhost", "DNS:localhost,IP:127.0.0.1", None, None),
    "unknownca": ("localhost", "DNS:localhost,IP:127.0.0.1", "other-ca", None),
}

CA_CONFIG = """[ca]
default_ca = test
[test]
dir = .
database = {dir}/{ca}.index
new_certs_dir = {dir}/{ca}.certs
serial = {dir}/{ca}.serial
default_md = sha256
policy = anything
unique_subject = no
copy_extensions = copy
[anything]
commonName = supplied
"""


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_ca(folder, name):
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-sha256", "-nodes", "-days", "3650",
        "-subj", "/CN=QxVM test %s" % name, "-keyout", os.path.join(folder, name + ".key"),
        "-out", os.path.join(folder, name + ".pem"))
    os.makedirs(os.path.join(folder, name + ".certs"), exist_ok=True)
    open(os.path.join(folder, name + ".index"), "w").close()
    with open(os.path.join(folder, name + ".serial"), "w") as f:
        f.write("1000\n")
    with open(os.path.join(folder, name + ".cnf"), "w") as f:
        f.write(CA_CONFIG.format(dir=folder, ca=name))


def make_server(folder, name, cn, san, ca, dates):
    key = os.path.join(folder, name + ".key")
    pem = os.path.join(folder, name + ".pem")
    if ca is None:
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-sha256", "-nodes", "-days", "365",
            "-subj", "/CN=" + cn, "-addext", "subjectAltName=" + san, "-keyout", key, "-out", pem)
        return
    csr = os.path.join(folder, name + ".csr")
    run("openssl", "req", "-new", "-newkey", "rsa:2048", "-sha256", "-nodes", "-subj", "/CN=" + cn,
        "-addext", "subjectAltName=" + san, "-keyout", key, "-out", csr)
    start, end = dates or (time.strftime("%Y%m%d%H%M%SZ", time.gmtime(time.time() - 86400)),
                           time.strftime("%Y%m%d%H%M%SZ", time.gmtime(time.time() + 365 * 86400)))
    run("openssl", "ca", "-batch", "-notext", "-config", os.path.join(folder, ca + ".cnf"),
        "-cert", os.path.join(folder, ca + ".pem"), "-keyfile", os.path.join(folder, ca + ".key"),
        "-startdate", start, "-enddate", end, "-in", csr, "-out", pem)


def make_certs(folder):
    """Makes the certificates once: in a folder of its own, renamed into
    place, so processes that start together never see half of them."""
    folder = os.path.abspath(folder)
    if os.path.exists(os.path.join(folder, "done")):
        return
    parent = os.path.dirname(folder)
    os.makedirs(parent, exist_ok=True)
    scratch = tempfile.mkdtemp(prefix=".certs-", dir=parent)
    make_ca(scratch, "ca")
    make_ca(scratch, "other-ca")
    for name, (cn, san, ca, dates) in SERVERS.items():
        make_server(scratch, name, cn, san, ca, dates)
    open(os.path.join(scratch, "done"), "w").close()
    try:
        os.rename(scratch, folder)
    except OSError:
        shutil.rmtree(scratch, ignore_errors=True)  # another process was first
        if not os.path.exists(os.path.join(folder, "done")):
            raise


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(port, process):
    for _ in range(500):
        if process.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return True
        except OSError:
            time.sleep(0.01)
    return False


def stall_server(folder):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.maximum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(os.path.join(folder, "good.pem"), os.path.join(folder, "good.key"))
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    held = []

    def accept():
        while True:
            conn, _ = listener.accept()
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            try:
                held.append(context.wrap_socket(conn, server_side=True))
            except (OSError, ssl.SSLError):
                conn.close()

    threading.Thread(target=accept, daemon=True).start()
    return listener.getsockname()[1]


def serve(folder, names):
    make_certs(folder)
    servers, ports = [], {}
    try:
        for name in names:
            if name == "stall":
                ports[name] = stall_server(folder)
                continue
            for _ in range(5):
                port = free_port()
                p = subprocess.Popen(["openssl", "s_server", "-accept", "127.0.0.1:%d" % port, "-www", "-tls1_2",
                                      "-cert", os.path.join(folder, name + ".pem"),
                                      "-key", os.path.join(folder, name + ".key")],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
                if wait_for(port, p):
                    servers.append(p)
                    ports[name] = port
                    break
                p.kill()
                p.wait()
            else:
                raise SystemExit("s_server for %s did not start" % name)
        print(json.dumps(ports), flush=True)
        sys.stdin.read()
    finally:
        for p in servers:
            p.kill()
            p.wait()


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "certs":
        make_certs(sys.argv[2])
    elif len(sys.argv) >= 4 and sys.argv[1] == "serve":
        serve(sys.argv[2], sys.argv[3:])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
