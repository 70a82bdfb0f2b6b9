#!/usr/bin/env python3
"""The demo terminal online, end to end against the real host simulator.

Starts apps/host/host.py on a free port of 127.0.0.1 with a state folder of
its own (its CA, made at start-up, is the only one the terminal trusts), and
`qxvm --control` in a scratch folder holding the demo, the simulated cards
(apps/demo/CHIP and MAG) and a config.ini whose [ApplicationData] gives the
host's port and CA file and switches the simulated Wi-Fi on. Then it plays,
as a person at the terminal would:
  1. a chip sale of 19,90 with the PIN: approved, two receipt copies with the
     masked card number and the QR code of the host's reference (the strip's
     picture decoded with zbarimg);
  2. a stripe sale of 19,51: declined by the host with code 51;
  3. a sale while the host is slow: the time-out, the sale undone, the
     reversal pending; the host still approved it in its ledger;
  4. the settlement: the reversal goes first, then the totals agree;
and checks the host's ledger and the terminal's log. With --print the
screens and receipts are printed (scripts/demo.sh uses this file that way);
with the environment variable QX_KEEP set the scratch folders stay for a look.

    online_test.py QXVM APPS_DIR STUBS_DIR CONFIG_INI HOST_PY DEMO_SRC [--print]
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts", "tests"))
import qxtestkit  # noqa: E402

WAIT_MS = 20000
PRINT = "--print" in sys.argv
RUNNING = []
TERMINALS = []


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def screen_text(lines):
    return "\n".join("|%s|" % line for line in lines)


class Terminal:
    """One `qxvm --control` process: a JSON request per line in, a reply per line out."""

    def __init__(self, qxvm, folder):
        self.errors = os.path.join(folder, "stderr.txt")
        with open(self.errors, "wb") as errors:
            self.proc = subprocess.Popen([qxvm, "--control"], cwd=folder, stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, stderr=errors, text=True, encoding="utf-8")
        RUNNING.append(self.proc)
        TERMINALS.append(self)

    def request(self, **fields):
        self.proc.stdin.write(json.dumps(fields) + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            with open(self.errors, "rb") as f:
                said = f.read()[-2000:].decode("utf-8", "replace")
            raise AssertionError("qxvm ended without a reply to %s; it said: %s" % (fields, said))
        return json.loads(line)

    def keys(self, *names):
        reply = self.request(op="keys", keys=list(names))
        check(reply.get("ok") is True, "keys %s refused: %s" % (names, reply))

    def wait(self, text, last=None, show=False):
        """Waits until a line holds text (and then last, the text its screen
        draws last); the display's lines, printed with --print when show."""
        for t in (text, last) if last else (text,):
            reply = self.request(op="wait", text=t, timeout_ms=WAIT_MS)
            check(reply.get("ok") is True, "the display never showed %r; it shows:\n%s" %
                  (t, screen_text(reply.get("lines", []))))
        if PRINT and show:
            print(screen_text(reply["lines"]), flush=True)
        return reply["lines"]


def line_with(lines, text):
    for line in lines:
        if text in line:
            return line
    raise AssertionError("no line holds %r:\n%s" % (text, "\n".join(lines)))


def terminal_folder(folder, apps, stubs, config, demo_src, host, timeout_ms):
    for archive in ("qxvm.qxtar", "demo.qxtar"):
        shutil.copy(os.path.join(apps, archive), folder)
    for archive in os.listdir(stubs):
        if archive.endswith(".qxtar"):
            shutil.copy(os.path.join(stubs, archive), folder)
    for sim in ("CHIP", "MAG"):
        shutil.copytree(os.path.join(demo_src, sim), os.path.join(folder, sim))
    with open(config, encoding="iso-8859-1") as f:
        text = f.read()
    keys = ("wifi.support=1\nwifi.available.net=3\ndemo.host.port=%d\ndemo.host.ca=%s\n"
            "demo.host.timeout=%d\n" % (host.port, host.ca, timeout_ms))
    check("[ApplicationData]\n" in text, "config.ini without [ApplicationData]")
    text = text.replace("[ApplicationData]\n", "[ApplicationData]\n" + keys, 1)
    with open(os.path.join(folder, "config.ini"), "w", encoding="iso-8859-1") as f:
        f.write(text)


def card_sale(t, cents, kind, card, payment_entry, pin="1234"):
    """A sale from the idle screen up to the host's answer; the answer screen."""
    t.keys("F1")
    t.wait("VALOR EM CENTAVOS")
    t.keys(*list(cents), "Return")
    t.wait("Insira ou passe", "CANCEL", show=True)
    reply = t.request(op="card", kind=kind, name=card)
    check(reply.get("ok") is True, "card %s/%s: %s" % (kind, card, reply))
    t.wait("PAGAMENTO", "Voucher")
    t.keys(str(payment_entry), "Return")
    lines = t.wait("SENHA", show=False)
    t.keys(*list(pin))
    lines = t.wait("*" * len(pin), show=True)
    check(pin not in "".join(lines), "the PIN shows in clear: %s" % lines)
    t.keys("Return")
    reply = t.request(op="remove_card")
    check(reply.get("ok") is True, "remove_card: %s" % reply)


def main():
    args = [a for a in sys.argv[1:] if a != "--print"]
    qxvm, apps, stubs, config, host_py, demo_src = args[:6]
    scratch = tempfile.mkdtemp(prefix="qxvm-online-")
    try:
        os.mkdir(os.path.join(scratch, "host"))
        os.mkdir(os.path.join(scratch, "terminal"))
        host = qxtestkit.PaymentHost(host_py, os.path.join(scratch, "host"))
        RUNNING.append(host.proc)
        folder = os.path.join(scratch, "terminal")
        terminal_folder(folder, apps, stubs, config, demo_src, host, 2000)
        t = Terminal(qxvm, folder)
        t.wait("F1 Venda", "ENTER Menu")
        check(t.request(op="remove_card").get("ok") is True, "remove_card")

        # 1. An approved chip sale.
        card_sale(t, "1990", "chip", "VISA_CREDITO", 1)
        lines = t.wait("VENDA APROVADA", "ENTER Continua", show=True)
        line_with(lines, "19,90")
        line_with(lines, "Codigo 00 APROVADA")
        auth = line_with(lines, "Autorizacao").split()[-1]
        check(len(auth) == 6 and auth.isdigit(), "authorisation code %r" % auth)
        check(line_with(lines, "NSU").endswith("000001"), "NSU: %s" % lines)
        strip = t.request(op="receipt")
        check(strip.get("ok") is True, "receipt: %s" % strip)
        text = strip["text"]
        if PRINT:
            print(text, flush=True)
        for want in ("VIA ESTABELECIMENTO", "VIA CLIENTE", "476173******0119", "T0000001-000001",
                     "AUTORIZAÇÃO               " + auth, "R$ 19,90", "LEITURA                     CHIP"):
            check(want in text, "the strip lacks %r:\n%s" % (want, text))
        check(text.count("TRANSAÇÃO AUTORIZADA") == 2, "two copies on the strip:\n" + text)
        check("4761739001010119" not in text, "the whole card number is printed")
        # The strip as a picture: both QR codes decode to the host's reference.
        png = os.path.join(scratch, "strip.png")
        strip = t.request(op="receipt", path=png)
        check(strip.get("ok") is True and os.path.exists(png), "receipt picture: %s" % strip)
        if shutil.which("zbarimg"):
            decoded = subprocess.run(["zbarimg", "--quiet", "--raw", png], capture_output=True, text=True)
            codes = decoded.stdout.split()
            check(codes == ["T0000001-000001"] * 2, "the QR codes on the strip: %r %s" % (codes, decoded.stderr))
        else:
            print("online_test: zbarimg is not installed; the QR codes were not decoded")
        t.keys("Return")
        t.wait("F1 Venda", "ENTER Menu")
        sale = host.ledger().get(1)
        check(sale and sale["amount"] == 1990 and sale["auth"] == auth and sale["card"].endswith("0119") and
              not sale["reversed"], "the host's ledger: %s" % host.ledger())

        # 2. A stripe sale the host declines (an amount ending in 51).
        card_sale(t, "1951", "mag", "TARJA_TESTE", 2)
        lines = t.wait("VENDA NEGADA", "ENTER Continua", show=True)
        line_with(lines, "Codigo 51")
        line_with(lines, "SALDO INSUFICIENTE")
        t.keys("Return")
        t.wait("F1 Venda", "ENTER Menu")
        check(2 not in host.ledger(), "a declined sale in the ledger")

        # 3. The host is slow: the terminal gives up after its 2 s.
        host.call("/control", {"delay_ms": 4000})
        card_sale(t, "700", "chip", "MASTER_DEBITO", 2)
        lines = t.wait("SEM RESPOSTA", "Estorno pendente", show=True)
        line_with(lines, "Venda desfeita")
        t.keys("Return")
        t.wait("F1 Venda", "ENTER Menu")
        host.call("/control", {"delay_ms": 0})
        deadline = time.monotonic() + 10
        while 3 not in host.ledger() and time.monotonic() < deadline:
            time.sleep(0.2)  # the host answers the late request on its own
        check(3 in host.ledger() and not host.ledger()[3]["reversed"], "the late sale: %s" % host.ledger())

        # 4. Settlement: the pending reversal first, then the totals agree.
        t.keys("Return")
        t.wait("MENU")
        t.keys("5", "Return")
        lines = t.wait("FECHAMENTO", "ENTER Volta", show=True)
        line_with(lines, "Totais conferem")
        check(line_with(lines, "1 venda").endswith("19,90"), "settlement: %s" % lines)
        t.keys("Return")
        t.wait("F1 Venda", "ENTER Menu")
        ledger = host.ledger()
        check(ledger[3]["reversed"] and not ledger[1]["reversed"], "the ledger after settlement: %s" % ledger)
        check(host.call("/settle", {"terminal": "T0000001", "count": 1, "total": 1990})["result"] == "ok",
              "the host's totals: %s" % ledger)

        log = "\n".join(t.request(op="log").get("lines", []))
        for want in ("venda NSU 000001 aprovada: 19,90 autorização " + auth, "venda NSU 000002 negada: código 51",
                     "venda NSU 000003: sem resposta, estorno pendente", "estorno NSU 000003 enviado: ok",
                     "fechamento: 1 venda, total 19,90, confere com o host"):
            check(want in log, "the log lacks %r:\n%s" % (want, log))
        for pan in ("4761739001010119", "5413330089020011"):
            check(pan not in log, "a whole card number in the log")
        t.request(op="quit")
        t.proc.wait(timeout=30)
        print("online_test: ok")
        return 0
    except AssertionError as e:
        print("online_test: FAIL: %s" % e)
        if TERMINALS and TERMINALS[-1].proc.poll() is None:
            print("the terminal's log:\n" + "\n".join(TERMINALS[-1].request(op="log").get("lines", [])[-30:]))
        return 1
    finally:
        qxtestkit.end_scratch(scratch, RUNNING)


if __name__ == "__main__":
    sys.exit(main())
