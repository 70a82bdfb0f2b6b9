#!/usr/bin/env python3
"""The demo host as a terminal meets it: HTTPS verified against the CA it
made, the fixed rules, a sale asked twice, a reversal and the settlement, the
switched-on delay and drop, malformed requests, and a ledger that outlives a
restart."""
import http.client
import json
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

HOST_PY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "host.py")


class HostProcess:
    def __init__(self, state):
        self.state = state
        ready = os.path.join(state, "port")
        if os.path.exists(ready):
            os.remove(ready)
        self.proc = subprocess.Popen([sys.executable, HOST_PY, "--state", state, "--ready-file", ready],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + 60
        while not os.path.exists(ready):
            if self.proc.poll() is not None:
                raise RuntimeError("host ended: " + self.proc.stderr.read())
            if time.monotonic() > deadline:
                raise RuntimeError("host did not start")
            time.sleep(0.05)
        with open(ready) as f:
            self.port = int(f.read())
        self.context = ssl.create_default_context(cafile=os.path.join(state, "ca.pem"))

    def call(self, path, body=None, timeout=10, raw=None):
        conn = http.client.HTTPSConnection("127.0.0.1", self.port, context=self.context, timeout=timeout)
        try:
            if body is None and raw is None:
                conn.request("GET", path)
            else:
                data = raw if raw is not None else json.dumps(body).encode()
                conn.request("POST", path, data, {"Content-Type": "application/json"})
            resp = conn.getresponse()
            return resp.status, json.loads(resp.read())
        finally:
            conn.close()

    def stop(self):
        self.proc.terminate()
        out, _ = self.proc.communicate(timeout=10)
        return out


class HostTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.host = HostProcess(self.dir.name)

    def tearDown(self):
        if self.host.proc.poll() is None:
            self.host.stop()
        self.dir.cleanup()

    def sale(self, nsu, amount, pan="4111111111111111", **extra):
        body = {"terminal": "T1", "nsu": nsu, "amount": amount, "pan": pan, "entry": "chip", **extra}
        return self.host.call("/authorize", body)[1]

    def test_rules(self):
        cases = [  # nsu, amount (cents), card, result, code
            (1, 1990, "4111111111111111", "approved", "00"),
            (2, 1951, "4111111111111111", "declined", "51"),
            (3, 5100, "4111111111111111", "approved", "00"),   # 51,00: the last two digits are 00
            (4, 1000000, "4111111111111111", "approved", "00"),  # 10,000.00 is not over the limit
            (5, 1000001, "4111111111111111", "pin", "55"),
            (6, 1990, "4000000000000002", "declined", "62"),
            (7, 0, "4111111111111111", "declined", "12"),
        ]
        for nsu, amount, pan, result, code in cases:
            with self.subTest(amount=amount, pan=pan[-4:]):
                answer = self.sale(nsu, amount, pan)
                self.assertEqual((answer["result"], answer["code"]), (result, code))
        again = self.sale(5, 1000001, pin_again=True)
        self.assertEqual(again["result"], "approved")
        approved = self.sale(1, 1990)
        self.assertEqual(approved["ref"], "T1-000001")
        self.assertRegex(approved["auth"], r"^\d{6}$")

    def test_a_sale_sent_twice_is_one_sale(self):
        first = self.sale(10, 2500)
        second = self.sale(10, 2500)
        self.assertEqual(first, second)
        _, ledger = self.host.call("/ledger")
        self.assertEqual(len(ledger["sales"]), 1)
        self.assertEqual(ledger["sales"][0]["card"], "************1111")

    def test_reversal_and_settlement(self):
        self.sale(1, 1000)
        self.sale(2, 2000)
        self.sale(3, 3051)  # declined: not in the totals
        self.assertEqual(self.host.call("/reverse", {"terminal": "T1", "nsu": 2})[1], {"result": "ok"})
        self.assertEqual(self.host.call("/reverse", {"terminal": "T1", "nsu": 99})[1], {"result": "unknown"})
        _, ok = self.host.call("/settle", {"terminal": "T1", "count": 1, "total": 1000})
        self.assertEqual(ok, {"result": "ok", "count": 1, "total": 1000})
        _, bad = self.host.call("/settle", {"terminal": "T1", "count": 2, "total": 3000})
        self.assertEqual(bad, {"result": "mismatch", "count": 1, "total": 1000})
        _, other = self.host.call("/settle", {"terminal": "T2", "count": 0, "total": 0})
        self.assertEqual(other["result"], "ok")

    def test_a_reversal_is_final(self):
        # Reversed after approval, or before the host saw the request (it
        # comes late): asked again, the sale is refused and stays out of the
        # totals, also after a restart.
        self.assertEqual(self.sale(1, 1000)["result"], "approved")
        self.assertEqual(self.host.call("/reverse", {"terminal": "T1", "nsu": 1})[1], {"result": "ok"})
        self.assertEqual(self.host.call("/reverse", {"terminal": "T1", "nsu": 2})[1], {"result": "unknown"})
        self.host.stop()
        self.host = HostProcess(self.dir.name)
        for nsu in (1, 2):
            with self.subTest(nsu=nsu):
                answer = self.sale(nsu, 1000)
                self.assertEqual((answer["result"], answer["code"], answer["message"]),
                                 ("declined", "12", "TRANSACAO DESFEITA"))
        _, ledger = self.host.call("/ledger")
        self.assertEqual([(s["nsu"], s["reversed"]) for s in ledger["sales"]], [(1, True)])
        self.assertEqual(self.host.call("/settle", {"terminal": "T1", "count": 0, "total": 0})[1]["result"], "ok")
        # The same NSU of another terminal is another sale.
        self.assertEqual(self.host.call("/authorize", {"terminal": "T2", "nsu": 2, "amount": 1000,
                                                       "pan": "4111111111111111"})[1]["result"], "approved")

    def test_drop_and_delay(self):
        self.host.call("/control", {"drop": 1})
        with self.assertRaises((http.client.HTTPException, ConnectionError, ssl.SSLError, OSError)):
            self.sale(1, 1000)
        self.assertEqual(self.sale(1, 1000)["result"], "approved")  # only one was dropped
        self.host.call("/control", {"delay_ms": 3000})
        with self.assertRaises((socket.timeout, TimeoutError)):
            self.host.call("/authorize", {"terminal": "T1", "nsu": 2, "amount": 1000, "pan": "4111111111111111"},
                           timeout=0.5)
        self.host.call("/control", {"delay_ms": 0})
        self.assertEqual(self.sale(3, 1000)["result"], "approved")

    def test_bad_requests_get_400(self):
        for raw in (b"{", b"[1]", b'{"terminal": "T1"}', b'{"terminal":"T1","nsu":"x","amount":1,"pan":"4"}'):
            with self.subTest(raw=raw):
                status, answer = self.host.call("/authorize", raw=raw)
                self.assertEqual(status, 400)
                self.assertIn("error", answer)
        status, _ = self.host.call("/nothing", {})
        self.assertEqual(status, 404)

    def test_only_its_own_ca_is_trusted(self):
        with self.assertRaises(ssl.SSLCertVerificationError):
            conn = http.client.HTTPSConnection("127.0.0.1", self.host.port,
                                               context=ssl.create_default_context(), timeout=5)
            conn.request("GET", "/ledger")

    def test_ledger_outlives_a_restart_and_output_masks_cards(self):
        first = self.sale(1, 1234)
        out = self.host.stop()
        self.assertNotIn("4111111111111111", out)
        self.assertIn("************1111", out)
        self.host = HostProcess(self.dir.name)
        _, ledger = self.host.call("/ledger")
        self.assertEqual([(s["nsu"], s["amount"]) for s in ledger["sales"]], [(1, 1234)])
        self.assertEqual(self.sale(1, 1234), first)  # asked again after the restart: the same answer
        self.assertEqual(len(self.host.call("/ledger")[1]["sales"]), 1)

    def test_a_journal_cut_short_keeps_its_whole_lines(self):
        # A crash in the middle of an approval's write leaves part of a line.
        self.sale(1, 1000)
        self.assertEqual(self.host.call("/reverse", {"terminal": "T1", "nsu": 9})[1]["result"], "unknown")
        self.host.stop()
        with open(os.path.join(self.dir.name, "ledger.jsonl"), "ab") as f:
            f.write(b'{"sale": {"terminal": "T1", "nsu": 2, "amo')
        self.host = HostProcess(self.dir.name)
        self.assertEqual([s["nsu"] for s in self.host.call("/ledger")[1]["sales"]], [1])
        self.assertEqual(self.sale(9, 1000)["code"], "12")  # the reversal before it is still known
        self.sale(3, 2000)
        out = self.host.stop()
        self.assertIn("cut short", out)
        self.host = HostProcess(self.dir.name)
        _, ledger = self.host.call("/ledger")
        self.assertEqual([(s["nsu"], s["amount"]) for s in ledger["sales"]], [(1, 1000), (3, 2000)])

    def test_a_ledger_of_the_earlier_form_is_read(self):
        self.host.stop()
        sale = {"terminal": "T1", "nsu": 4, "amount": 500, "card": "************1111", "auth": "123456",
                "ref": "T1-000004", "reversed": False}
        with open(os.path.join(self.dir.name, "ledger.json"), "w") as f:
            json.dump({"sales": [sale], "undone": [["T1", 5]]}, f)
        self.host = HostProcess(self.dir.name)
        self.assertEqual(self.host.call("/ledger")[1]["sales"], [sale])
        self.assertEqual(self.sale(4, 500)["auth"], "123456")
        self.assertEqual(self.sale(5, 500)["code"], "12")


if __name__ == "__main__":
    unittest.main()
