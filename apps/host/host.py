#!/usr/bin/env python3
"""The demo's payment host: authorises sales sent as JSON over HTTPS.

It makes a certificate authority and a server certificate for 127.0.0.1 and
"localhost" when it starts (the terminal trusts only that authority: its
certificate is written as ca.pem in the state folder), listens on 127.0.0.1
and keeps a ledger of the sales it approved in ledger.jsonl there (a journal:
one line per change).

Requests (POST, a JSON object each, answered with a JSON object):
  /authorize  {"terminal", "nsu", "amount" (cents), "pan", "entry", "pin_again"}
              -> {"result": "approved"|"declined"|"pin", "code", "message",
                  "auth", "ref"}
  /reverse    {"terminal", "nsu"}   -> {"result": "ok"|"unknown"}
  /settle     {"terminal", "count", "total"}
              -> {"result": "ok"|"mismatch", "count", "total"}
  /control    {"delay_ms": N, "drop": K}: the next authorisations wait N ms
              (until set to 0); the next K are dropped (connection closed
              without an answer)
GET /ledger gives the whole ledger.

The rules are fixed:
  - an amount whose last two digits are 51 is declined (code "51");
  - an amount over 10,000.00 (1000000 cents) asks for the PIN again (code
    "55", result "pin") unless the request says "pin_again": true;
  - a card on the deny list (DENY_LIST) is refused (code "62");
  - anything else is approved (code "00").
A sale is known by its terminal and NSU: sending it again gives the first
answer and never a second ledger entry, so a terminal that lost the answer
may simply ask again. A reversal removes an approved sale from the totals,
and it is final: a reversal of a sale the host does not know yet (the
terminal died with the request on its way, and the request comes late) is
kept too, and an authorisation of a reversed sale that comes after it is
refused (code "12", "TRANSACAO DESFEITA") and never enters the totals.

Card numbers are never printed whole: the host's own lines show the last
four digits.
"""
import argparse
import http.server
import json
import os
import random
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time

DENY_LIST = {"4000000000000002", "5555555555554444"}
PIN_LIMIT = 1000000  # cents: 10,000.00
MAX_BODY = 64 * 1024


def make_certificates(folder):
    """Makes ca.pem/ca.key and server.pem/server.key in folder with openssl."""
    def run(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)

    ca_key, ca_pem = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, pem = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(folder, "server.ext")
    run("req", "-x509", "-newkey", "rsa:2048", "-sha256", "-nodes", "-days", "30",
        "-subj", "/CN=QxVM demo host CA", "-keyout", ca_key, "-out", ca_pem)
    run("req", "-newkey", "rsa:2048", "-sha256", "-nodes", "-subj", "/CN=localhost",
        "-keyout", key, "-out", csr)
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n")
    run("x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial",
        "-days", "30", "-sha256", "-extfile", ext, "-out", pem)
    return pem, key


def masked(pan):
    pan = str(pan)
    return "*" * max(len(pan) - 4, 0) + pan[-4:]


class Ledger:
    """The host's sales, kept in the journal ledger.jsonl: one JSON line per
    change ({"sale": {...}}, {"reversed": [terminal, nsu]} or {"undone":
    [terminal, nsu]}), appended and synced before the answer leaves, so an
    approval costs one short write however long the ledger is. At start the
    journal is read in order; a last line cut short by a crash is dropped
    (its request was never answered) and the journal cut back to the whole
    lines before it. A ledger.json of earlier versions (the whole ledger in
    one object) is read first when there is one."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "ledger.jsonl")
        self.lock = threading.Lock()
        self.sales = {}
        self.undone = set()  # (terminal, nsu) reversed before the host knew the sale
        old = os.path.join(folder, "ledger.json")
        if os.path.exists(old):
            with open(old) as f:
                saved = json.load(f)
            for sale in saved["sales"]:
                self.sales[(sale["terminal"], sale["nsu"])] = sale
            for terminal, nsu in saved.get("undone", []):
                self.undone.add((terminal, nsu))
        whole = 0
        if os.path.exists(self.path):
            with open(self.path, "rb") as f:
                for line in f:
                    if not line.endswith(b"\n"):
                        break
                    try:
                        self.apply(json.loads(line))
                    except (ValueError, KeyError, TypeError):
                        break
                    whole += len(line)
            if whole != os.path.getsize(self.path):
                print("host: the ledger's last %d bytes were cut short and are dropped"
                      % (os.path.getsize(self.path) - whole), flush=True)
                os.truncate(self.path, whole)
        self.journal = open(self.path, "ab")

    def apply(self, change):
        if "sale" in change:
            sale = change["sale"]
            self.sales[(sale["terminal"], sale["nsu"])] = sale
        elif "reversed" in change:
            terminal, nsu = change["reversed"]
            self.sales[(terminal, nsu)]["reversed"] = True
        else:
            terminal, nsu = change["undone"]
            self.undone.add((terminal, nsu))

    def record(self, change):
        """Applies a change and appends it to the journal (the lock held)."""
        self.apply(change)
        self.journal.write(json.dumps(change).encode() + b"\n")
        self.journal.flush()
        os.fsync(self.journal.fileno())


class Host:
    def __init__(self, folder):
        self.ledger = Ledger(folder)
        self.delay_ms = 0
        self.drop = 0
        self.answers = {}  # (terminal, nsu) -> first answer to a sale
        self.auth = random.SystemRandom()

    def authorize(self, req):
        terminal, nsu, amount = str(req["terminal"]), int(req["nsu"]), int(req["amount"])
        pan = str(req.get("pan", ""))
        key = (terminal, nsu)
        with self.ledger.lock:
            if key in self.answers:
                return self.answers[key]
            sale = self.ledger.sales.get(key)
            if sale is not None and not sale["reversed"]:  # approved before a restart
                return {"result": "approved", "code": "00", "message": "APROVADA",
                        "auth": sale["auth"], "ref": sale["ref"]}
            if (sale is not None and sale["reversed"]) or key in self.ledger.undone:
                return {"result": "declined", "code": "12", "message": "TRANSACAO DESFEITA"}
            if amount <= 0 or not pan.isdigit():
                answer = {"result": "declined", "code": "12", "message": "TRANSACAO INVALIDA"}
            elif pan in DENY_LIST:
                answer = {"result": "declined", "code": "62", "message": "CARTAO RESTRITO"}
            elif amount % 100 == 51:
                answer = {"result": "declined", "code": "51", "message": "SALDO INSUFICIENTE"}
            elif amount > PIN_LIMIT and not req.get("pin_again"):
                # Not remembered: the terminal asks again with the PIN.
                return {"result": "pin", "code": "55", "message": "DIGITE A SENHA NOVAMENTE"}
            else:
                answer = {"result": "approved", "code": "00", "message": "APROVADA",
                          "auth": "%06d" % self.auth.randrange(1000000),
                          "ref": "%s-%06d" % (terminal, nsu)}
                self.ledger.record({"sale": {"terminal": terminal, "nsu": nsu, "amount": amount,
                                             "card": masked(pan), "auth": answer["auth"],
                                             "ref": answer["ref"], "reversed": False}})
            self.answers[key] = answer
            return answer

    def reverse(self, req):
        key = (str(req["terminal"]), int(req["nsu"]))
        with self.ledger.lock:
            sale = self.ledger.sales.get(key)
            self.answers.pop(key, None)
            if sale is None:
                if key not in self.ledger.undone:
                    self.ledger.record({"undone": list(key)})
                return {"result": "unknown"}
            if not sale["reversed"]:
                self.ledger.record({"reversed": list(key)})
            return {"result": "ok"}

    def settle(self, req):
        terminal = str(req["terminal"])
        with self.ledger.lock:
            live = [s for s in self.ledger.sales.values() if s["terminal"] == terminal and not s["reversed"]]
        count, total = len(live), sum(s["amount"] for s in live)
        same = count == int(req.get("count", -1)) and total == int(req.get("total", -1))
        return {"result": "ok" if same else "mismatch", "count": count, "total": total}


def handler_for(host):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        server_version = "QxHost/1.0"

        def log_message(self, fmt, *args):
            pass  # requests carry card numbers: the host prints its own lines only

        def reply(self, status, obj):
            body = json.dumps(obj).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            if self.path != "/ledger":
                return self.reply(404, {"error": "no such page"})
            with host.ledger.lock:
                sales = list(host.ledger.sales.values())
            self.reply(200, {"sales": sales})

        def do_POST(self):
            try:
                length = int(self.headers.get("Content-Length", "-1"))
            except ValueError:
                length = -1
            if length < 0 or length > MAX_BODY:
                return self.reply(400, {"error": "a body of 0 to %d bytes with its Content-Length" % MAX_BODY})
            try:
                req = json.loads(self.rfile.read(length) or b"{}")
                if not isinstance(req, dict):
                    raise ValueError("not an object")
            except ValueError as e:
                return self.reply(400, {"error": "not JSON: %s" % e})
            try:
                if self.path == "/authorize":
                    with host.ledger.lock:
                        drop = host.drop > 0
                        if drop:
                            host.drop -= 1
                        delay = host.delay_ms
                    if drop:
                        self.close_connection = True
                        self.connection.shutdown(2)
                        return
                    if delay:
                        time.sleep(delay / 1000)
                    answer = host.authorize(req)
                    print("host: %s NSU %s %s -> %s" % (req.get("terminal"), req.get("nsu"),
                                                        masked(req.get("pan", "")), answer["code"]), flush=True)
                    return self.reply(200, answer)
                if self.path == "/reverse":
                    return self.reply(200, host.reverse(req))
                if self.path == "/settle":
                    return self.reply(200, host.settle(req))
                if self.path == "/control":
                    with host.ledger.lock:
                        host.delay_ms = int(req.get("delay_ms", host.delay_ms))
                        host.drop = int(req.get("drop", host.drop))
                    return self.reply(200, {"delay_ms": host.delay_ms, "drop": host.drop})
            except (KeyError, ValueError, TypeError) as e:
                return self.reply(400, {"error": "missing or wrong field: %s" % e})
            self.reply(404, {"error": "no such request"})

    return Handler


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    ap = argparse.ArgumentParser(description="The demo's payment host (HTTPS on 127.0.0.1).")
    ap.add_argument("--port", type=int, default=0, help="port to listen on (0: a free one)")
    ap.add_argument("--state", default=None, help="folder of the certificates and the ledger (default: a new temporary one)")
    ap.add_argument("--ready-file", default=None, help="file the port is written to once the host listens")
    args = ap.parse_args()
    folder = args.state or tempfile.mkdtemp(prefix="qxhost-")
    os.makedirs(folder, exist_ok=True)
    try:
        pem, key = make_certificates(folder)
    except (OSError, subprocess.CalledProcessError) as e:
        print("host: could not make the certificates with openssl: %s" % e, file=sys.stderr)
        return 1
    host = Host(folder)
    server = Server(("127.0.0.1", args.port), handler_for(host))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(pem, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    port = server.server_address[1]
    print("host: listening on 127.0.0.1:%d; CA %s" % (port, os.path.join(folder, "ca.pem")), flush=True)
    if args.ready_file:
        with open(args.ready_file + ".tmp", "w") as f:
            f.write("%d\n" % port)
        os.replace(args.ready_file + ".tmp", args.ready_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
