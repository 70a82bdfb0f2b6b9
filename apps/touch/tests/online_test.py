#!/usr/bin/env python3
"""The touch terminal sells online, against the real host simulator.

Starts apps/host/host.py on a free port of 127.0.0.1 (its CA, made at
start-up, is the only one the terminal trusts) and `qxvm --control` in a
scratch folder holding the demo terminals' packages on the "QxTouch"
settings (240 x 320 graphic touch display), the simulated cards and the
host's keys in config.ini. Then, with touches and keys as a person would:
  1. VENDER, the amount 19,90 on the keys, CONFIRMAR; the chip card; the
     CREDITO button; the PIN (masked); the approved screen (green title,
     the amount in the large font, the logo, the CONFIRMAR button); both
     receipt copies on the strip, whose QR codes decode with zbarimg to the
     host's reference; the sale in the host's ledger;
  2. a stripe sale of 19,51: the declined screen (red title);
  3. a sale whose answer the host drops: SEM RESPOSTA, a reversal pending;
  4. FECHAMENTO: the reversal sent, then the totals, which agree (green);
  5. CANCELAR: the last approved sale, after its question, cancelled,
     printed and reversed on the host;
  6. RELATORIO: the day report on the strip and the screen;
  7. the host stopped: FECHAMENTO says HOST FORA DO AR (red);
and checks the terminal's log. Screens are read from the control channel's
screenshots (PNG through ImageMagick). With QX_KEEP set the scratch folder
stays, with the screenshots of the last sale's screens (amount.png, card.png,
payment.png, pin.png), approved.png, declined.png, strip.png and those of
steps 3 to 7 (noanswer.png, home.png, settled.png, cancel.png,
cancelled.png, report.png, hostdown.png).

    online_test.py [--pictures DIR] QXVM APPS_DIR STUBS_DIR ASSETS_DIR FONTS_DIR HOST_PY DEMO_SRC

With --pictures the screenshots of the steps are copied into DIR and listed
(scripts/demo.sh --touch shows the flows that way without a display).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts", "tests"))
import qxtestkit  # noqa: E402

GREEN, RED, NAVY = (0x20, 0xA0, 0x40), (0xC0, 0x30, 0x30), (0x10, 0x20, 0x60)
RUNNING = []


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def install(folder, apps, stubs, assets, fonts, demo_src, host):
    qxtestkit.install_terminal(folder, apps, ("qxvm.qxtar", "demo.qxtar", "touch.qxtar"), stubs, assets,
                               "config-touch.ini", ("logo.bmp",), fonts)
    for sim in ("CHIP", "MAG"):
        shutil.copytree(os.path.join(demo_src, sim), os.path.join(folder, sim))
    path = os.path.join(folder, "config.ini")
    with open(path, encoding="iso-8859-1") as f:
        text = f.read()
    keys = ("wifi.support=1\nwifi.available.net=3\ndemo.host.port=%d\ndemo.host.ca=%s\ndemo.host.timeout=5000\n"
            % (host.port, host.ca))
    check("[ApplicationData]\n" in text, "config-touch.ini without [ApplicationData]")
    with open(path, "w", encoding="iso-8859-1") as f:
        f.write(text.replace("[ApplicationData]\n", "[ApplicationData]\n" + keys, 1))


def host_and_terminal(scratch, apps, stubs, assets, fonts, host_py, demo_src):
    """The host in scratch/host and a terminal folder scratch/terminal that
    names it: (host, folder)."""
    os.mkdir(os.path.join(scratch, "host"))
    folder = os.path.join(scratch, "terminal")
    os.mkdir(folder)
    host = qxtestkit.PaymentHost(host_py, os.path.join(scratch, "host"))
    RUNNING.append(host.proc)
    install(folder, apps, stubs, assets, fonts, demo_src, host)
    return host, folder


class Touch:
    """The terminal on the control channel, its screens read as pixels."""

    def __init__(self, qxvm, folder):
        self.folder = folder
        self.control = qxtestkit.Control(qxvm, folder)
        RUNNING.append(self.control.process)

    def request(self, **fields):
        reply = self.control.send(**fields)
        check(reply is not None, "the terminal ended at %s" % fields)
        return reply

    def touch(self, x, y):
        reply = self.request(op="touch", x=x, y=y)
        check(reply.get("ok") is True, "touch %d,%d: %s" % (x, y, reply))

    def keys(self, *names):
        reply = self.request(op="keys", keys=list(names))
        check(reply.get("ok") is True, "keys %s: %s" % (names, reply))

    def shot(self, name="shot.png"):
        path = os.path.join(self.folder, name)
        reply = self.request(op="screenshot", path=path)
        check(reply.get("ok") and reply.get("width") == 240 and reply.get("height") == 320, "screenshot: %s" % reply)
        return qxtestkit.Pixels(subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True,
                                               stdout=subprocess.PIPE).stdout)

    def wait_for(self, predicate, what, name="shot.png"):
        for _ in range(200):
            shot = self.shot(name)
            if predicate(shot):
                return shot
            time.sleep(0.1)
        raise AssertionError("the screen never showed %s" % what)


# The bottom row: one wide button (20..220) or CANCELAR (10..115) and CONFIRMAR (125..230).
def wide(colour):
    return lambda s: s.count(colour, 20, 280, 220, 312) > 5000


def home(s):
    """VENDER (green) at the bottom, CANCELAR and RELATORIO, then FECHAMENTO (navy) above it."""
    return (wide(GREEN)(s) and s.count(NAVY, 10, 196, 115, 228) > 2500 and s.count(NAVY, 125, 196, 230, 228) > 2500
            and s.count(NAVY, 20, 238, 220, 270) > 5000)


def title(colour):
    """A screen whose title is in the colour, with the wide CONFIRMAR button."""
    return lambda s: s.count(colour, 0, 70, 240, 90) > 80 and wide(GREEN)(s)


def pair(s):
    return s.count(RED, 10, 280, 115, 312) > 2500 and s.count(GREEN, 125, 280, 230, 312) > 2500


def card_sale(t, digits, kind, card):
    """From the home screen up to the host's answer."""
    t.wait_for(wide(GREEN), "the home screen's VENDER button")
    t.touch(120, 296)
    t.wait_for(pair, "the amount screen's CANCELAR and CONFIRMAR", "amount.png")
    t.keys(*list(digits))
    # The amount grows in the large font as the digits come; then CONFIRMAR.
    time.sleep(0.5)
    t.touch(180, 296)
    t.wait_for(wide(RED), "the card screen's CANCELAR button", "card.png")
    reply = t.request(op="card", kind=kind, name=card)
    check(reply.get("ok") is True, "card %s/%s: %s" % (kind, card, reply))
    t.wait_for(lambda s: all(s.count(NAVY, 20, y, 220, y + 32) > 4000 for y in (150, 192, 234)),
               "the three payment buttons", "payment.png")
    t.touch(120, 166)  # CREDITO
    reply = t.request(op="wait", text="SENHA", timeout_ms=20000)
    check(reply.get("ok") is True, "no PIN entry: %s" % reply)
    t.keys("1", "2", "3", "4")
    reply = t.request(op="wait", text="****", timeout_ms=20000)
    check(reply.get("ok") is True and "1234" not in "".join(reply["lines"]), "the PIN entry: %s" % reply)
    pin = t.shot("pin.png")
    # The entry line on the graphic display: the label "SENHA:" left of the
    # stars is still there once the four stars are drawn (x 0..48), and the
    # stars beside it (x 48..100), black on white.
    check(pin.count((0, 0, 0), 0, 56, 48, 76) > 60, "the PIN entry's label is gone from the display")
    check(pin.count((0, 0, 0), 48, 56, 100, 76) > 40, "the PIN entry's stars are not on the display")
    t.keys("Return")
    check(t.request(op="remove_card").get("ok") is True, "remove_card")


# The screenshots --pictures copies out, with what each shows.
PICTURES = (
    ("amount.png", "the amount typed (the last sale)"),
    ("approved.png", "VENDA APROVADA: the chip sale of 19,90"),
    ("strip.png", "the printer strip with both receipts and their QR codes"),
    ("declined.png", "VENDA NEGADA: the stripe sale of 19,51"),
    ("noanswer.png", "SEM RESPOSTA: the host dropped the answer, a reversal is pending"),
    ("settled.png", "FECHAMENTO: the reversal sent, the totals agree"),
    ("cancel.png", "CANCELAR VENDA?: the last approved sale"),
    ("cancelled.png", "VENDA CANCELADA: the reversal sent"),
    ("report.png", "RELATÓRIO: the day report, also printed"),
    ("hostdown.png", "HOST FORA DO AR: the settlement with the host stopped"),
)


def main():
    args = sys.argv[1:]
    pictures = None
    if args[:1] == ["--pictures"]:
        pictures, args = args[1], args[2:]
    qxvm, apps, stubs, assets, fonts, host_py, demo_src = args[:7]
    if qxtestkit.missing_tool("convert"):
        print("touch online_test: ImageMagick's convert is missing (scripts/bootstrap.sh installs it)")
        return qxtestkit.SKIP
    scratch = tempfile.mkdtemp(prefix="qxvm-touch-online-")
    try:
        host, folder = host_and_terminal(scratch, apps, stubs, assets, fonts, host_py, demo_src)
        t = Touch(qxvm, folder)
        check(t.request(op="remove_card").get("ok") is True, "remove_card")

        # 1. An approved chip sale of 19,90.
        card_sale(t, "1990", "chip", "VISA_CREDITO")
        shot = t.wait_for(lambda s: s.count(GREEN, 0, 70, 240, 90) > 80 and wide(GREEN)(s),
                          "the approved screen", "approved.png")
        check(shot.dark(20, 4, 220, 60) > 3000, "no logo on the approved screen")
        check(shot.count(NAVY, 0, 92, 240, 145) > 500, "no amount in the large font")
        check(shot.count(RED, 0, 0, 240, 320) == 0, "red on the approved screen")
        log = "\n".join(t.request(op="log").get("lines", []))
        check("venda NSU 000001 aprovada: 19,90 autoriza" in log, "the log:\n" + log)
        auth = log.split("venda NSU 000001 aprovada: 19,90 autorização ")[1].split()[0]
        ledger = host.ledger()
        check(1 in ledger and ledger[1]["amount"] == 1990 and ledger[1]["auth"] == auth and
              ledger[1]["card"].endswith("0119"), "the host's ledger: %s" % ledger)
        strip = t.request(op="receipt")
        check(strip.get("ok") is True, "receipt: %s" % strip)
        text = strip["text"]
        check(text.count("TRANSAÇÃO AUTORIZADA") == 2 and "476173******0119" in text and "T0000001-000001" in text,
              "the strip:\n" + text)
        check("4761739001010119" not in text, "the whole card number is printed")
        png = os.path.join(folder, "strip.png")
        check(t.request(op="receipt", path=png).get("ok") is True, "the strip's picture")
        if shutil.which("zbarimg"):
            decoded = subprocess.run(["zbarimg", "--quiet", "--raw", png], capture_output=True, text=True)
            check(decoded.stdout.split() == ["T0000001-000001"] * 2,
                  "the QR codes on the strip: %r %s" % (decoded.stdout, decoded.stderr))
        else:
            print("touch online_test: zbarimg is not installed; the QR codes were not decoded")
        t.touch(120, 296)  # CONFIRMAR: home again

        # 2. A stripe sale of 19,51, declined by the host.
        card_sale(t, "1951", "mag", "TARJA_TESTE")
        shot = t.wait_for(lambda s: s.count(RED, 0, 70, 240, 90) > 80 and wide(GREEN)(s),
                          "the declined screen", "declined.png")
        check(shot.count(NAVY, 0, 92, 240, 145) > 500, "no amount on the declined screen")
        check(2 not in host.ledger(), "a declined sale in the ledger")
        t.touch(120, 296)
        t.wait_for(wide(GREEN), "the home screen after the declined sale")

        # 3. The host drops the answer of a sale: SEM RESPOSTA, its reversal pending.
        check(host.control(drop=1).get("drop") == 1, "the host's drop switch")
        card_sale(t, "2500", "chip", "VISA_CREDITO")
        t.wait_for(title(RED), "the no-answer screen", "noanswer.png")
        t.touch(120, 296)
        t.wait_for(home, "the home screen after the unanswered sale", "home.png")

        # 4. The settlement: the pending reversal goes first, then the totals;
        # one sale of 19,90 on both sides.
        t.touch(120, 254)  # FECHAMENTO
        t.wait_for(title(GREEN), "the settlement's TOTAIS CONFEREM", "settled.png")
        t.touch(120, 296)
        t.wait_for(home, "the home screen after the settlement")
        check(3 not in host.ledger(), "the unanswered sale in the host's ledger")

        # 5. The last approved sale cancelled: the question (VOLTAR, CONFIRMAR),
        # the cancellation receipt, the reversal sent at once.
        t.touch(62, 212)  # CANCELAR
        t.wait_for(pair, "the cancel question's VOLTAR and CONFIRMAR", "cancel.png")
        t.touch(180, 296)  # CONFIRMAR
        t.wait_for(title(GREEN), "VENDA CANCELADA", "cancelled.png")
        t.touch(120, 296)
        t.wait_for(home, "the home screen after the cancellation")
        check(host.ledger()[1]["reversed"] is True, "the cancelled sale is not reversed on the host")
        text = t.request(op="receipt")["text"]
        check("CANCELAMENTO DE VENDA" in text and "VENDA CANCELADA" in text, "the cancellation receipt:\n" + text)

        # 6. The day report: printed, its totals on the screen.
        t.touch(178, 212)  # RELATORIO
        t.wait_for(lambda s: title((0x40, 0x48, 0x50))(s) and s.count(NAVY, 10, 196, 230, 270) < 100,
                   "the day report's screen", "report.png")
        t.touch(120, 296)
        t.wait_for(home, "the home screen after the report")
        text = t.request(op="receipt")["text"]
        check("RELATÓRIO " in text and "CANCELADAS 1" in text, "the day report on the strip:\n" + text)

        # 7. The host is down: the settlement says so.
        host.stop()
        t.touch(120, 254)  # FECHAMENTO
        t.wait_for(title(RED), "the settlement's HOST FORA DO AR", "hostdown.png")
        t.touch(120, 296)
        t.wait_for(home, "the home screen with the host down")

        log = "\n".join(t.request(op="log").get("lines", []))
        for wanted in ("venda NSU 000002 negada: código 51", "venda NSU 000003: sem resposta, estorno pendente",
                       "estorno NSU 000003 enviado", "fechamento: 1 venda, total 19,90, confere com o host",
                       "venda NSU 000001 cancelada", "estorno NSU 000001 enviado",
                       ": 0 vendas, total 0,00; 1 cancelada", "fechamento: host fora do ar"):
            check(wanted in log, "the log does not say %r:\n%s" % (wanted, log))
        check("4761739001010119" not in log, "a whole card number in the log")
        reply = t.request(op="quit")
        check(reply.get("exit") == 0, "quit: %s" % reply)
        if pictures:
            os.makedirs(pictures, exist_ok=True)
            for name, what in PICTURES:
                shutil.copy(os.path.join(folder, name), pictures)
                print("  %s: %s" % (os.path.join(pictures, name), what))
        print("touch online_test: ok")
        return 0
    except AssertionError as e:
        print("touch online_test: FAIL: %s" % e)
        return 1
    finally:
        qxtestkit.end_scratch(scratch, RUNNING)


if __name__ == "__main__":
    sys.exit(main())
