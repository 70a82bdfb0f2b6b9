#!/usr/bin/env python3
"""A fleet of headless demo terminals against one payment host.

Starts the host simulator (apps/host/host.py) on a free port of 127.0.0.1,
makes N terminal folders (the demo, the native stub packages, the simulated
cards and a config.ini giving each terminal its own id, "F0000001" and on,
and the host's port and CA), and runs N `qxvm --control` terminals in
parallel, each selling SALES times with the card op and the keys: chip and
stripe cards, every tenth sale an amount ending in 51 (the host declines
it). With --kill K, K terminals are killed with SIGKILL at a moment of one
sale between the PIN and the answer, and started again in the same folder;
their pending reversal goes out at the next contact. Each terminal ends
with the settlement from its menu.

Then it checks, terminal by terminal, reading the terminal's record tables
("VEND", the sales; "ESTR", the pending reversals) and the host's ledger:
  - every sale the screen showed approved is approved in both, with the same
    NSU, amount and authorisation code;
  - the terminal's approved sales and the host's sales not reversed are the
    same (none lost, none extra), and no NSU is stored twice;
  - the NSUs run 1, 2, ... without a gap; no reversal is left pending;
  - the settlement screen says the totals agree;
and prints the sales per second and the memory (peak resident set) of each
terminal. Exit 0 when every check holds, 1 when one fails, 2 on bad usage.

    fleet.py [options] N [SALES]
"""
import argparse
import json
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(HERE, "tests"))
import qxtestkit  # noqa: E402
CARDS = (("chip", "VISA_CREDITO"), ("mag", "TARJA_TESTE"), ("chip", "MASTER_DEBITO"))
APPROVED, CANCELLED, UNDONE, DECLINED = 1, 2, 3, 4


class Failure(AssertionError):
    """A check that did not hold, or a terminal that did not do what it was told."""


def check(condition, message):
    if not condition:
        raise Failure(message)


def say(text):
    print("fleet: " + text, flush=True)


# ---- the terminal's record tables ----------------------------------------------------------

class Reader:
    """Little-endian fields of a record's bytes."""

    def __init__(self, data):
        self.data, self.at = data, 0

    def take(self, n):
        check(self.at + n <= len(self.data), "a record shorter than its fields")
        part = self.data[self.at:self.at + n]
        self.at += n
        return part

    def dword(self):
        return struct.unpack("<I", self.take(4))[0]

    def byte(self):
        return self.take(1)[0]

    def string(self):
        return self.take(self.byte()).decode("iso-8859-1")


def table_records(path):
    """The records of a table of simple fields (flags 0x80): a list of bytes
    objects; [] when the file is missing or the table empty. The table is a
    32-bit size, a 16-bit count, the flags, then each record as a 16-bit
    length and its bytes; bytes past the table's size are not part of it."""
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 4 or struct.unpack_from("<I", data)[0] == 0:
        return []
    size = struct.unpack_from("<I", data)[0]
    check(len(data) >= 4 + size and size >= 3, "%s: a table size of %d in a file of %d bytes" % (path, size, len(data)))
    count, flags = struct.unpack_from("<HB", data, 4)
    check(flags == 0x80, "%s: table flags 0x%02x, not the simple fields alone" % (path, flags))
    records, at, end = [], 7, 4 + size
    for _ in range(count):
        check(at + 2 <= end, "%s: %d records announced, the table ends after %d" % (path, count, len(records)))
        n = struct.unpack_from("<H", data, at)[0]
        check(at + 2 + n <= end, "%s: record %d runs past the table" % (path, len(records)))
        records.append(data[at + 2:at + 2 + n])
        at += 2 + n
    check(at == end, "%s: %d bytes after the last record" % (path, end - at))
    return records


def sales_table(folder):
    """The sales of "VEND": dicts nsu, amount, kind, status, pan, auth."""
    sales = []
    for raw in table_records(os.path.join(folder, "VEND")):
        r = Reader(raw)
        sale = {"nsu": r.dword(), "day": r.dword(), "time": r.dword(), "amount": r.dword(), "kind": r.byte(),
                "status": r.byte(), "pan": r.string(), "auth": r.string()}
        sales.append(sale)
    return sales


def pending_reversals(folder):
    """The NSUs of the reversals pending in "ESTR"."""
    return [Reader(raw).dword() for raw in table_records(os.path.join(folder, "ESTR"))]


# ---- the host ------------------------------------------------------------------------------

class Host(qxtestkit.PaymentHost):
    """The payment host, with the memory it used."""

    def peak_rss_kib(self):
        return peak_rss_of(self.proc.pid)


def proc_kib(pid, name, key):
    """The KiB figure of the line starting with key in /proc/PID/name, or 0
    when /proc does not tell."""
    try:
        with open("/proc/%d/%s" % (pid, name)) as f:
            for line in f:
                if line.startswith(key):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def anonymous_kib_of(pid):
    """The anonymous (private, not file-backed) memory of a running process in
    KiB: what a terminal costs beyond the pages of the program and libraries
    that all terminals share."""
    return proc_kib(pid, "smaps_rollup", "Anonymous:")


def peak_rss_of(pid):
    """VmHWM (the peak resident set) of a running process in KiB."""
    return proc_kib(pid, "status", "VmHWM:")


# ---- one terminal --------------------------------------------------------------------------

def make_folder(folder, paths, host, terminal_id, timeout_ms):
    os.makedirs(folder)
    for archive in ("qxvm.qxtar", "demo.qxtar"):
        shutil.copy(os.path.join(paths.apps, archive), folder)
    for archive in sorted(os.listdir(paths.stubs)):
        if archive.endswith(".qxtar"):
            shutil.copy(os.path.join(paths.stubs, archive), folder)
    for sim in ("CHIP", "MAG", "PP.DAT"):
        source = os.path.join(paths.demo, sim)
        if os.path.isdir(source):
            shutil.copytree(source, os.path.join(folder, sim))
        elif os.path.exists(source):
            shutil.copy(source, folder)
    with open(paths.config, encoding="iso-8859-1") as f:
        text = f.read()
    check("[ApplicationData]\n" in text, "%s has no [ApplicationData] section" % paths.config)
    keys = ("wifi.support=1\nwifi.available.net=3\ndemo.terminal=%s\ndemo.host.port=%d\ndemo.host.ca=%s\n"
            "demo.host.timeout=%d\n" % (terminal_id, host.port, host.ca, timeout_ms))
    text = text.replace("[ApplicationData]\n", "[ApplicationData]\n" + keys, 1)
    with open(os.path.join(folder, "config.ini"), "w", encoding="iso-8859-1") as f:
        f.write(text)


class Terminal:
    """One `qxvm --control` process: a JSON request per line in, a reply per line out."""

    def __init__(self, qxvm, folder, wait_ms):
        self.folder, self.wait_ms = folder, wait_ms
        self.errors = open(os.path.join(folder, "stderr.txt"), "ab")
        self.proc = subprocess.Popen([qxvm, "--control"], cwd=folder, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=self.errors, text=True, encoding="utf-8")
        self.peak_kib = 0
        self.cpu_s = 0.0

    def request(self, **fields):
        try:
            self.proc.stdin.write(json.dumps(fields) + "\n")
            self.proc.stdin.flush()
        except BrokenPipeError:
            pass
        line = self.proc.stdout.readline()
        if not line:
            raise Failure("%s: qxvm ended without a reply to %s (see %s)" % (self.folder, fields["op"],
                                                                          self.errors.name))
        return json.loads(line)

    def keys(self, *names):
        reply = self.request(op="keys", keys=list(names))
        check(reply.get("ok") is True, "%s: keys %s refused: %s" % (self.folder, names, reply))

    def wait(self, text):
        reply = self.request(op="wait", text=text, timeout_ms=self.wait_ms)
        check(reply.get("ok") is True, "%s: the display never showed %r; it shows:\n%s" %
              (self.folder, text, "\n".join("|%s|" % l for l in reply.get("lines", []))))
        return reply["lines"]

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()
        self.errors.close()

    def quit(self):
        """Quits and waits; the process's peak resident set in KiB."""
        reply = self.request(op="quit")
        check(reply.get("ok") is True, "%s: quit: %s" % (self.folder, reply))
        self.proc.stdin.close()
        _, status, usage = os.wait4(self.proc.pid, 0)
        self.proc.returncode = os.waitstatus_to_exitcode(status)
        self.errors.close()
        check(self.proc.returncode == 0, "%s: qxvm exited with %d" % (self.folder, self.proc.returncode))
        self.peak_kib = usage.ru_maxrss
        self.cpu_s = usage.ru_utime + usage.ru_stime
        return usage.ru_maxrss

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if not self.errors.closed:
            self.errors.close()


def line_with(lines, text):
    for line in lines:
        if text in line:
            return line
    return None


def amount_of(number, sale):
    """The amount in cents of a terminal's sale: every tenth ends in 51 (the
    host declines it), the others never do; all below 10.000,00."""
    cents = 1000 + 97 * number + 31 * sale
    if sale % 10 == 4:
        return cents // 100 * 100 + 51
    return cents + 1 if cents % 100 == 51 else cents


class Driver(threading.Thread):
    """Drives one terminal through its sales (and its kill), then the settlement."""

    def __init__(self, number, folder, terminal_id, sales, options, kill_at, kill_after):
        super().__init__(name=terminal_id, daemon=True)
        self.number, self.folder, self.terminal_id, self.sales = number, folder, terminal_id, sales
        self.options = options
        self.kill_at, self.kill_after = kill_at, kill_after
        self.seen = []        # (sale index, outcome, nsu, auth, cents) as the screens showed them
        self.killed = None    # the tables right after the kill: index, cents, pending, stored, before
        self.peaks = []       # peak resident set of each process that quit, KiB
        self.cpu_s = 0.0      # processor time of the processes that quit
        self.anonymous_kib = 0
        self.settled = None
        self.error = None
        self.terminal = None
        self.done_at = None
        self.log = []

    def start_terminal(self):
        self.terminal = Terminal(self.options.qxvm, self.folder, self.options.wait_ms)
        self.terminal.wait("ENTER Menu")
        # Told that the reader is empty, the EMV module waits for the card op
        # instead of asking which card folder to use.
        reply = self.terminal.request(op="remove_card")
        check(reply.get("ok") is True, "%s: remove_card: %s" % (self.folder, reply))

    def sale(self, index):
        t = self.terminal
        cents = amount_of(self.number, index)
        kind, card = CARDS[index % len(CARDS)]
        t.keys("F1")
        t.wait("VALOR EM CENTAVOS")
        t.keys(*list(str(cents)), "Return")
        t.wait("Insira ou passe")
        reply = t.request(op="card", kind=kind, name=card)
        check(reply.get("ok") is True, "%s: card %s/%s: %s" % (self.folder, kind, card, reply))
        t.wait("Voucher")
        t.keys(str(index % 3 + 1), "Return")
        t.wait("SENHA")
        t.keys("1", "2", "3", "4")
        t.wait("****")
        t.keys("Return")
        if index == self.kill_at:
            # The tables are still between sales here: the PIN is not entered.
            before = {x["nsu"] for x in sales_table(self.folder)} | set(pending_reversals(self.folder))
            time.sleep(self.kill_after)
            t.kill()
            self.killed = {"index": index, "cents": cents, "pending": pending_reversals(self.folder),
                           "stored": [s["nsu"] for s in sales_table(self.folder)], "before": before}
            self.seen.append((index, "killed", None, None, cents))
            self.start_terminal()
            return
        reply = t.request(op="remove_card")
        check(reply.get("ok") is True, "%s: remove_card: %s" % (self.folder, reply))
        lines = t.wait("ENTER Continua")
        nsu = auth = None
        if line_with(lines, "VENDA APROVADA"):
            outcome = "approved"
            nsu = int(line_with(lines, "NSU").split()[-1])
            auth = line_with(lines, "Autorizacao").split()[-1]
        elif line_with(lines, "VENDA NEGADA"):
            outcome = "declined"
        elif line_with(lines, "SEM RESPOSTA"):
            outcome = "undone"
        elif line_with(lines, "HOST FORA DO AR"):
            outcome = "not made"
        else:
            raise Failure("%s: sale %d ended on an unknown screen:\n%s" % (self.folder, index, "\n".join(lines)))
        self.seen.append((index, outcome, nsu, auth, cents))
        t.keys("Return")
        t.wait("ENTER Menu")

    def settle(self):
        t = self.terminal
        t.keys("Return")
        t.wait("MENU")
        t.keys("5", "Return")
        lines = t.wait("ENTER Volta")
        self.settled = "\n".join(lines)
        t.keys("Return")
        t.wait("ENTER Menu")

    def run(self):
        try:
            self.start_terminal()
            for index in range(self.sales):
                self.sale(index)
            self.done_at = time.monotonic()
            self.settle()
            self.log = self.terminal.request(op="log").get("lines", [])
            self.anonymous_kib = anonymous_kib_of(self.terminal.proc.pid)
            self.peaks.append(self.terminal.quit())
            self.cpu_s += self.terminal.cpu_s
        except Failure as e:
            self.error = str(e)
        except Exception as e:  # a broken reply, a dead pipe: the terminal failed
            self.error = "%s: %s: %s" % (self.folder, type(e).__name__, e)
        finally:
            if self.terminal:
                self.terminal.stop()


# ---- the checks ----------------------------------------------------------------------------

def kill_outcome(driver, host_sales):
    """What became of the sale a terminal was killed in, in words."""
    k = driver.killed
    new = (set(k["stored"]) | set(k["pending"])) - k["before"]
    if not new:
        return "killed before the sale's reversal was written: nothing reached the host, its NSU was used again"
    nsu = max(new)
    if nsu in k["stored"]:
        status = {APPROVED: "approved", DECLINED: "declined", UNDONE: "undone", CANCELLED: "cancelled"}
        stored = [x["status"] for x in sales_table(driver.folder) if x["nsu"] == nsu]
        return "killed after NSU %d was stored (%s): it stands as it was" % (
            nsu, status.get(stored[0], "status %d" % stored[0]) if stored else "then lost")
    at_host = [s for s in host_sales if s["terminal"] == driver.terminal_id and s["nsu"] == nsu]
    if at_host:
        return "killed with NSU %d approved by the host, not yet stored: reversed after the restart" % nsu
    return "killed with NSU %d's reversal written, before the host approved it: reversed after the restart" % nsu


def check_terminal(driver, host_sales):
    """The problems found for one terminal: a list of texts (empty when it agrees)."""
    problems = []
    tid = driver.terminal_id

    def problem(text):
        problems.append("%s: %s" % (tid, text))

    sales = sales_table(driver.folder)
    nsus = [s["nsu"] for s in sales]
    if len(set(nsus)) != len(nsus):
        problem("an NSU stored twice in VEND: %s" % sorted(n for n in set(nsus) if nsus.count(n) > 1))
    if sorted(set(nsus)) != list(range(1, len(set(nsus)) + 1)):
        problem("the NSUs in VEND have a gap: %s" % sorted(nsus))
    pending = pending_reversals(driver.folder)
    if pending:
        problem("reversals still pending after the settlement: NSU %s" % pending)
    mine = [s for s in host_sales if s["terminal"] == tid]
    keys = [s["nsu"] for s in mine]
    if len(set(keys)) != len(keys):
        problem("an NSU twice in the host's ledger")
    approved = {s["nsu"]: (s["amount"], s["auth"]) for s in sales if s["status"] == APPROVED}
    live = {s["nsu"]: (s["amount"], s["auth"]) for s in mine if not s["reversed"]}
    for nsu in sorted(set(approved) - set(live)):
        problem("NSU %d approved on the terminal, not (or reversed) in the host's ledger" % nsu)
    for nsu in sorted(set(live) - set(approved)):
        status = [s["status"] for s in sales if s["nsu"] == nsu]
        problem("NSU %d in the host's ledger, on the terminal %s" %
                (nsu, "with status %d" % status[0] if status else "missing"))
    for nsu in sorted(set(live) & set(approved)):
        if live[nsu] != approved[nsu]:
            problem("NSU %d: terminal has %s, host has %s (amount, authorisation)" % (nsu, approved[nsu], live[nsu]))
    for index, outcome, nsu, auth, cents in driver.seen:
        if outcome == "approved" and approved.get(nsu) != (cents, auth):
            problem("sale %d shown approved as NSU %d (%d cents, authorisation %s); the table has %s" %
                    (index, nsu, cents, auth, approved.get(nsu)))
    if driver.settled is None or "Totais conferem" not in driver.settled:
        problem("the settlement screen does not say the totals agree:\n%s" % driver.settled)
    if driver.killed:
        for nsu in driver.killed["pending"]:
            stored = [s for s in sales if s["nsu"] == nsu]
            if not stored:
                problem("the reversal of NSU %d pending at the kill left no sale in VEND" % nsu)
            elif nsu not in driver.killed["stored"]:
                # The sale was not stored when the terminal died: its reversal
                # must have gone to the host.
                sent = "estorno NSU %06d enviado" % nsu
                if not any(sent in line for line in driver.log):
                    problem("the reversal of NSU %d pending at the kill was not sent (no %r in the log)" % (nsu, sent))
                if stored[0]["status"] != UNDONE:
                    problem("NSU %d, reversed after the kill, has status %d, not undone" % (nsu, stored[0]["status"]))
    return problems


# ---- the run -------------------------------------------------------------------------------

def find_paths(args):
    build = os.path.abspath(args.build)
    paths = argparse.Namespace(
        qxvm=args.qxvm or os.path.join(build, "qxvm"),
        apps=os.path.join(build, "apps"),
        stubs=args.stubs or os.path.join(build, "stubs"),
        config=os.path.join(build, "assets", "config.ini"),
        host=os.path.join(SOURCE, "apps", "host", "host.py"),
        demo=os.path.join(SOURCE, "apps", "demo"))
    for what, path in (("qxvm", paths.qxvm), ("the demo package", os.path.join(paths.apps, "demo.qxtar")),
                       ("the native stubs", paths.stubs), ("config.ini", paths.config), ("host.py", paths.host)):
        if not os.path.exists(path):
            raise Failure("%s not found at %s: build the project first (cmake --build %s)" % (what, path, build))
    return paths


def parse_args(argv):
    ap = argparse.ArgumentParser(
        prog="fleet", description="Runs N headless demo terminals (qxvm --control) against one payment host, "
        "each selling SALES times, and checks that every approved sale is in both the terminals' tables and "
        "the host's ledger; prints the sales per second and the memory per terminal.")
    ap.add_argument("terminals", metavar="N", type=int, help="number of terminals (1 to 500)")
    ap.add_argument("sales", metavar="SALES", type=int, nargs="?", default=20, help="sales per terminal (default 20)")
    ap.add_argument("--kill", type=int, default=0, metavar="K",
                    help="kill K terminals with SIGKILL in the middle of a sale and start them again")
    ap.add_argument("--seed", type=int, default=None, help="seed of the kill moments (default: random, printed)")
    ap.add_argument("--build", default=os.path.join(SOURCE, "build"), help="the build folder (default: build/)")
    ap.add_argument("--qxvm", default=None, help="the qxvm program (default: BUILD/qxvm)")
    ap.add_argument("--stubs", default=None, help="the native stub packages (default: BUILD/stubs)")
    ap.add_argument("--timeout-ms", type=int, default=30000,
                    help="how long a terminal waits for the host's answer (default 30000)")
    ap.add_argument("--wait-ms", type=int, default=120000,
                    help="how long a screen may take to show (default 120000)")
    ap.add_argument("--keep", action="store_true", help="keep the folders of the terminals and the host")
    args = ap.parse_args(argv)
    if not 1 <= args.terminals <= 500:
        ap.error("N must be 1 to 500")
    if not 1 <= args.sales <= 1000:
        ap.error("SALES must be 1 to 1000")
    if not 0 <= args.kill <= args.terminals:
        ap.error("--kill must be 0 to N")
    return args


def main(argv):
    args = parse_args(argv)
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 30)
    rng = random.Random(seed)
    scratch = tempfile.mkdtemp(prefix="qxvm-fleet-")
    host = None
    drivers = []
    try:
        paths = find_paths(args)
        args.qxvm = paths.qxvm
        os.mkdir(os.path.join(scratch, "host"))
        host = Host(paths.host, os.path.join(scratch, "host"), timeout=60)
        say("the host listens on 127.0.0.1:%d" % host.port)
        victims = set(rng.sample(range(1, args.terminals + 1), args.kill))
        for number in range(1, args.terminals + 1):
            tid = "F%07d" % number
            folder = os.path.join(scratch, tid)
            make_folder(folder, paths, host, tid, args.timeout_ms)
            kill_at = rng.randrange(args.sales) if number in victims else None
            kill_after = rng.uniform(0.0, 0.35)
            drivers.append(Driver(number, folder, tid, args.sales, args, kill_at, kill_after))
        say("%d terminals x %d sales%s (seed %d)" % (args.terminals, args.sales,
                                                     ", %d killed mid-sale" % args.kill if args.kill else "", seed))
        started = time.monotonic()
        for d in drivers:
            d.start()
        for d in drivers:
            d.join()
        ended = max((d.done_at for d in drivers if d.done_at), default=time.monotonic())
        errors = [d.error for d in drivers if d.error]
        if errors:
            for e in errors:
                print("fleet: FAIL: %s" % e, file=sys.stderr)
            return 1
        ledger = host.sales()
        problems = []
        for d in drivers:
            problems += check_terminal(d, ledger)
        foreign = {s["terminal"] for s in ledger} - {d.terminal_id for d in drivers}
        if foreign:
            problems.append("the host's ledger has sales of unknown terminals: %s" % sorted(foreign))

        outcomes = {}
        for d in drivers:
            for _, outcome, *_ in d.seen:
                outcomes[outcome] = outcomes.get(outcome, 0) + 1
        elapsed = ended - started
        total = args.terminals * args.sales
        peaks = [p for d in drivers for p in d.peaks]
        live = sum(1 for s in ledger if not s["reversed"])
        say("%d sales in %.1f s: %.1f sales/s (%s)" % (
            total, elapsed, total / elapsed, ", ".join("%d %s" % (n, o) for o, n in sorted(outcomes.items()))))
        say("host's ledger: %d sales, %d of them reversed" % (len(ledger), len(ledger) - live))
        if peaks:
            say("memory per terminal (peak resident set): mean %.1f MiB, max %.1f MiB; the host %.1f MiB" % (
                sum(peaks) / len(peaks) / 1024, max(peaks) / 1024, host.peak_rss_kib() / 1024))
        anonymous = [d.anonymous_kib for d in drivers if d.anonymous_kib]
        if anonymous:
            say("of it private to each terminal (anonymous memory at the end): mean %.1f MiB, max %.1f MiB" % (
                sum(anonymous) / len(anonymous) / 1024, max(anonymous) / 1024))
        cpu = sum(d.cpu_s for d in drivers)
        say("processor time of the terminals (user + system, killed processes not counted): %.1f s, %.1f ms a sale"
            % (cpu, 1000 * cpu / total))
        for d in drivers:
            if d.killed:
                say("%s, sale %d: %s" % (d.terminal_id, d.killed["index"] + 1, kill_outcome(d, ledger)))
        if problems:
            for p in problems:
                print("fleet: FAIL: %s" % p, file=sys.stderr)
            return 1
        say("ok: every approved sale is in its terminal's table and the host's ledger, once")
        return 0
    except AssertionError as e:  # a Failure, or the host that did not start
        print("fleet: FAIL: %s" % e, file=sys.stderr)
        return 1
    finally:
        for d in drivers:
            if d.terminal:
                d.terminal.stop()
        if host:
            host.stop()
        if args.keep:
            say("kept %s" % scratch)
        else:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
