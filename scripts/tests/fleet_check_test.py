#!/usr/bin/env python3
"""The checks of scripts/fleet.py on hand-made terminal folders and ledgers:
the record tables read as the terminal writes them, and each way a fleet
can go wrong (a sale lost on either side, one stored twice, a gap in the
NSUs, a reversal left pending, a different amount, totals that disagree,
a reversal not sent after a kill) found and named."""
import os
import struct
import sys
import tempfile
import types
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import fleet  # noqa: E402

# A sale record as the demo's store test works it out byte by byte: NSU 12,
# day 20261213, time 090512, 1.234,56, credit, approved, the masked card
# and the authorisation "654321".
RECORD_12 = bytes.fromhex("0c000000" "5d293501" "90610100" "40e20100" "01" "01"
                          "10" "3431313131312a2a2a2a2a2a31313131" "06" "363534333231")


def sale_record(nsu, amount, status, auth):
    pan, auth = b"411111******1111", auth.encode()
    return (struct.pack("<IIIIBB", nsu, 20261213, 90512, amount, 1, status) + bytes([len(pan)]) + pan +
            bytes([len(auth)]) + auth)


def table(records, trailing=b""):
    body = b"".join(struct.pack("<H", len(r)) + r for r in records)
    return struct.pack("<IHB", 3 + len(body), len(records), 0x80) + body + trailing


class FleetCheckTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.folder = self.dir.name

    def tearDown(self):
        self.dir.cleanup()

    def write(self, name, data):
        with open(os.path.join(self.folder, name), "wb") as f:
            f.write(data)

    def driver(self, seen=(), settled="Totais conferem", killed=None, log=()):
        return types.SimpleNamespace(terminal_id="F0000001", folder=self.folder, seen=list(seen),
                                     settled=settled, killed=killed, log=list(log))

    def test_the_table_as_the_terminal_writes_it(self):
        # 0x31 = 3 + 2 + 44 bytes; bytes past the table (an append cut short) are not read.
        self.write("VEND", bytes.fromhex("31000000" "0100" "80" "2c00") + RECORD_12 + b"\xff\xff")
        self.assertEqual(fleet.sales_table(self.folder),
                         [{"nsu": 12, "day": 20261213, "time": 90512, "amount": 123456, "kind": 1, "status": 1,
                           "pan": "411111******1111", "auth": "654321"}])
        self.write("ESTR", bytes.fromhex("00000000"))
        self.assertEqual(fleet.pending_reversals(self.folder), [])
        self.assertEqual(fleet.sales_table(os.path.join(self.folder, "nothing")), [])

    def test_broken_tables_are_reported(self):
        for data in (bytes.fromhex("31000000" "0100" "80" "2c00") + RECORD_12[:20],   # cut short
                     bytes.fromhex("31000000" "0200" "80" "2c00") + RECORD_12,        # one record too few
                     bytes.fromhex("31000000" "0100" "c0" "2c00") + RECORD_12):       # other flags
            with self.subTest(data=data.hex()):
                self.write("VEND", data)
                with self.assertRaises(fleet.Failure):
                    fleet.sales_table(self.folder)

    def test_each_way_to_disagree_is_found(self):
        ledger_ok = [{"terminal": "F0000001", "nsu": 1, "amount": 1100, "auth": "111111", "reversed": False},
                     {"terminal": "F0000001", "nsu": 3, "amount": 1300, "auth": "333333", "reversed": True},
                     {"terminal": "F0000002", "nsu": 1, "amount": 9900, "auth": "999999", "reversed": False}]
        vend_ok = [sale_record(1, 1100, 1, "111111"), sale_record(2, 1251, 4, ""), sale_record(3, 1300, 3, "")]
        seen_ok = [(0, "approved", 1, "111111", 1100), (1, "declined", None, None, 1251)]
        cases = [  # name, VEND records, ESTR records, ledger, what the screens showed, settlement, the problem
            ("agree", vend_ok, [], ledger_ok, seen_ok, "Totais conferem", None),
            ("lost on the host", vend_ok + [sale_record(4, 1400, 1, "444444")], [], ledger_ok, seen_ok,
             "Totais conferem", "NSU 4 approved on the terminal, not (or reversed) in the host's ledger"),
            ("lost on the terminal", vend_ok, [],
             ledger_ok + [{"terminal": "F0000001", "nsu": 2, "amount": 1251, "auth": "2", "reversed": False}],
             seen_ok, "Totais conferem", "NSU 2 in the host's ledger, on the terminal with status 4"),
            ("stored twice", vend_ok + [sale_record(3, 1300, 3, "")], [], ledger_ok, seen_ok, "Totais conferem",
             "an NSU stored twice in VEND: [3]"),
            ("a gap", [vend_ok[0], vend_ok[2]], [], ledger_ok, seen_ok, "Totais conferem",
             "the NSUs in VEND have a gap: [1, 3]"),
            ("pending", vend_ok, [struct.pack("<IIIIBB", 3, 20261213, 90512, 1300, 1, 0) + b"\x00"], ledger_ok,
             seen_ok, "Totais conferem", "reversals still pending after the settlement: NSU [3]"),
            ("another amount", [sale_record(1, 1101, 1, "111111")] + vend_ok[1:], [], ledger_ok,
             [], "Totais conferem", "NSU 1: terminal has (1101, '111111'), host has (1100, '111111')"),
            ("shown approved, not stored so", vend_ok, [], ledger_ok, [(0, "approved", 1, "111112", 1100)],
             "Totais conferem", "sale 0 shown approved as NSU 1"),
            ("totals differ", vend_ok, [], ledger_ok, seen_ok, "TOTAIS DIVERGEM",
             "the settlement screen does not say the totals agree"),
        ]
        for name, vend, estr, ledger, seen, settled, problem in cases:
            with self.subTest(name):
                self.write("VEND", table(vend))
                self.write("ESTR", table(estr))
                problems = fleet.check_terminal(self.driver(seen, settled), ledger)
                if problem is None:
                    self.assertEqual(problems, [])
                else:
                    self.assertEqual(len(problems), 1, problems)
                    self.assertIn("F0000001: " + problem, problems[0])

    def test_a_reversal_pending_at_the_kill_must_go_out(self):
        self.write("VEND", table([sale_record(1, 1100, 3, "")]))
        self.write("ESTR", table([]))
        killed = {"index": 0, "cents": 1100, "pending": [1], "stored": []}
        sent = ["estorno NSU 000001 enviado: unknown"]
        self.assertEqual(fleet.check_terminal(self.driver(killed=killed, log=sent), []), [])
        problems = fleet.check_terminal(self.driver(killed=killed, log=["venda NSU 000002 aprovada"]), [])
        self.assertEqual(problems, ["F0000001: the reversal of NSU 1 pending at the kill was not sent "
                                    "(no 'estorno NSU 000001 enviado' in the log)"])


if __name__ == "__main__":
    unittest.main()
