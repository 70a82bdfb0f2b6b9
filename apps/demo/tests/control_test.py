#!/usr/bin/env python3
"""End-to-end test of the demo terminal through the control channel.

Starts `qxvm --control` in a scratch working folder holding the system
package, the demo application, the native stub packages and the skin's
config.ini, and drives it like a person at the terminal: two sales, the
cancellation of the last one and the day report, each printed on the
printer strip (read back with the "receipt" request, and once as a picture)
and in the receipt file, which holds the last receipt printed. Then it shuts
the terminal down, starts it again in the same folder and checks that the
stored sales are still there.

    control_test.py QXVM APPS_DIR STUBS_DIR CONFIG_INI
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

WAIT_MS = 10000


RUNNING = []


class Terminal:
    """One `qxvm --control` process: a JSON request per line in, a reply per line out."""

    def __init__(self, qxvm, folder):
        # The program's own messages go to a file (a pipe nobody reads could fill and stop it).
        self.errors = os.path.join(folder, "stderr-%d.txt" % len(RUNNING))
        with open(self.errors, "wb") as errors:
            self.proc = subprocess.Popen([qxvm, "--control"], cwd=folder, stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, stderr=errors, text=True, encoding="utf-8")
        RUNNING.append(self.proc)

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

    def type(self, text):
        self.keys(*list(text))

    def wait(self, text, last=None):
        """Waits until a display line holds text and, when given, until the
        screen is complete: a line holds last, the text its screen draws last.
        The display's lines."""
        for t in (text, last) if last else (text,):
            reply = self.request(op="wait", text=t, timeout_ms=WAIT_MS)
            check(reply.get("ok") is True, "the display never showed %r; it shows:\n%s" % (t, screen(reply)))
        return reply["lines"]

    def display(self):
        reply = self.request(op="display")
        check(reply.get("ok") is True, "display: %s" % reply)
        return reply["lines"]

    def quit(self):
        reply = self.request(op="quit")
        check(reply.get("ok") is True, "quit: %s" % reply)
        self.proc.wait(timeout=WAIT_MS / 1000)
        return reply


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def screen(reply):
    return "\n".join("|%s|" % line for line in reply.get("lines", []))


def line_with(lines, text):
    for line in lines:
        if text in line:
            return line
    raise AssertionError("no line holds %r:\n%s" % (text, "\n".join(lines)))


def sale(t, cents, pan, payment_entry):
    """A sale from the idle screen; its approval code."""
    t.keys("F1")
    t.wait("VALOR EM CENTAVOS")
    t.type(cents)
    t.keys("Return")
    t.wait("NÚMERO DO CARTÃO")  # the prompt's title keeps its accents (ISO 8859-1 on the terminal)
    t.type(pan)
    t.keys("Return")
    lines = t.wait("PAGAMENTO", "Voucher")
    line_with(lines, "Crédito")
    t.keys(str(payment_entry), "Return")
    lines = t.wait("CONFIRMA A VENDA?", "ENTER Sim")
    check(all(len(line) == 21 for line in lines) and len(lines) == 8, "the display is not 21 x 8: %s" % lines)
    line_with(lines, pan[:6] + "******" + pan[-4:])
    t.keys("Return")
    lines = t.wait("VENDA APROVADA", "ENTER Continua")
    code = line_with(lines, "Autorizacao").split()[-1]
    check(len(code) == 6 and code.isdigit(), "approval code %r" % code)
    t.keys("Return")
    t.wait("F1 Venda", "ENTER Menu")
    return code


def receipt_file(folder):
    with open(os.path.join(folder, "RECIBO.IMP"), "rb") as f:
        return f.read().decode("iso-8859-1")


def day_report(t):
    t.keys("F2")
    lines = t.wait("RELATORIO", "ENTER Volta")
    t.keys("Return")
    t.wait("F1 Venda", "ENTER Menu")
    return lines


def main():
    qxvm, apps, stubs, config = sys.argv[1:5]
    folder = tempfile.mkdtemp(prefix="qxvm-demo-")
    try:
        for archive in ("qxvm.qxtar", "demo.qxtar"):
            shutil.copy(os.path.join(apps, archive), folder)
        for archive in os.listdir(stubs):
            if archive.endswith(".qxtar"):
                shutil.copy(os.path.join(stubs, archive), folder)
        shutil.copy(config, folder)

        t = Terminal(qxvm, folder)
        lines = t.wait("F1 Venda", "ENTER Menu")
        line_with(lines, "LOJA DEMO")
        code = sale(t, "1990", "4111111111111111", 2)  # 19,90 debit
        strip = t.request(op="receipt")
        check(strip.get("ok") is True, "receipt: %s" % strip)
        check("VENDA DÉBITO" in strip["text"] and "R$ 19,90" in strip["text"] and
              "TRANSAÇÃO AUTORIZADA" in strip["text"] and "AUTORIZAÇÃO               " + code in strip["text"],
              "the strip after the sale:\n" + strip["text"])
        check(strip["lines"][0].strip() == "LOJA DEMO", "the strip's first line: %r" % strip["lines"][0])
        receipts = receipt_file(folder)
        # The size codes are the printer's commands, not text: the file holds the lines alone.
        check(receipts.startswith(" " * 11 + "LOJA DEMO" + " " * 12 + "\n") and "\x1f" not in receipts,
              "receipt file: %r" % receipts)
        check("VENDA DÉBITO" in receipts and "R$ 19,90" in receipts, "receipt file:\n" + receipts)
        sale(t, "700", "5555555555554444", 1)  # 7,00 credit

        # Cancel the last sale (NSU 2).
        t.keys("Return")
        t.wait("MENU")
        t.keys("2", "Return")
        lines = t.wait("CANCELAR VENDA?", "ENTER Sim")
        line_with(lines, "NSU 000002")
        line_with(lines, "7,00")
        t.keys("Return")
        t.wait("cancelada", "ENTER Continua")
        t.keys("Return")
        t.wait("F1 Venda", "ENTER Menu")

        report = day_report(t)
        check(line_with(report, "Vendas 1").endswith("19,90"), "report: %s" % report)
        check(line_with(report, "Debito 1").endswith("19,90"), "report: %s" % report)
        check(line_with(report, "Canceladas 1").endswith("7,00"), "report: %s" % report)
        strip = t.request(op="receipt", path="strip.png")
        check(strip.get("ok") is True, "receipt: %s" % strip)
        text = strip["text"]
        check(text.count("TRANSAÇÃO AUTORIZADA") == 2 and text.count("CANCELAMENTO DE VENDA") == 1 and
              text.count("RELATÓRIO") == 1, "the strip:\n" + text)
        check(any(line.startswith("VENDAS 1") and line.endswith("R$ 19,90") for line in strip["lines"]),
              "the strip's report:\n" + text)
        with open(os.path.join(folder, "strip.png"), "rb") as f:
            png = f.read()
        check(png.startswith(b"\x89PNG\r\n\x1a\n") and strip["width"] > 0 and strip["height"] > 0,
              "strip picture: %s" % strip)
        receipts = receipt_file(folder)
        check("RELATÓRIO" in receipts and "TRANSAÇÃO" not in receipts, "receipt file:\n" + receipts)
        log = t.request(op="log")
        check(log.get("ok") is True, "log: %s" % log)
        text = "\n".join(log.get("lines", []))
        check("venda NSU 000001 aprovada: 19,90 autorização " + code in text, "log: %s" % text)
        check("venda NSU 000002 cancelada" in text, "log: %s" % text)
        t.quit()

        # The sales survive a restart.
        t = Terminal(qxvm, folder)
        t.wait("F1 Venda", "ENTER Menu")
        report = day_report(t)
        check(line_with(report, "Vendas 1").endswith("19,90"), "after the restart: %s" % report)
        check(line_with(report, "Canceladas 1").endswith("7,00"), "after the restart: %s" % report)
        t.quit()

        receipts = receipt_file(folder)
        check("RELATÓRIO" in receipts and "VENDAS 1" in receipts and "CANCELADAS 1" in receipts,
              "receipt file after the restart:\n" + receipts)
        print("control_test: ok")
        return 0
    except AssertionError as e:
        print("control_test: FAIL: %s" % e)
        return 1
    finally:
        for proc in RUNNING:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
