#!/usr/bin/env python3
"""CSTD tables against SQLite on the same workload: append 10,000 records of
about 100 bytes one by one, read them all back by index, update 1,000 in the
middle, delete 1,000. SQLite runs through Python's sqlite3 module with
PRAGMA synchronous=OFF and one statement per record (autocommit).

usage: bench/cstd_vs_sqlite.py BUILD_DIR [RECORDS] [RUNS]
Prints a Markdown table (median of RUNS runs, default 5, milliseconds; the
three take turns run by run, so that a busy moment falls on all)."""
import os, sqlite3, statistics, subprocess, sys, tempfile, time

def sqlite_run(n, folder):
    path = os.path.join(folder, "bench.db")
    if os.path.exists(path):
        os.remove(path)
    db = sqlite3.connect(path, isolation_level=None)
    db.execute("PRAGMA synchronous=OFF")
    db.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, version INTEGER, payload BLOB)")
    payload = lambda i: bytes((97 + (i + k) % 26) for k in range(92))
    out = {}
    t = time.perf_counter()
    for i in range(n):
        db.execute("INSERT INTO t VALUES (?, 0, ?)", (i, payload(i)))
    out["append"] = (time.perf_counter() - t) * 1000
    t = time.perf_counter()
    for i in range(n):
        db.execute("SELECT id, version, payload FROM t WHERE id = ?", (i,)).fetchone()
    out["read"] = (time.perf_counter() - t) * 1000
    first = n // 2 - 500
    t = time.perf_counter()
    for i in range(first, first + 1000):
        db.execute("UPDATE t SET version = 1 WHERE id = ?", (i,))
    out["update"] = (time.perf_counter() - t) * 1000
    t = time.perf_counter()
    for i in range(first, first + 1000):
        db.execute("DELETE FROM t WHERE id = ?", (i,))
    out["delete"] = (time.perf_counter() - t) * 1000
    db.close()
    return out

def cstd_run(exe, n, folder, sync):
    args = [exe, folder, str(n)] + (["sync"] if sync else [])
    text = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    return {k: float(v) for k, v in (line.split() for line in text.splitlines())}

def median(runs, key):
    return statistics.median(r[key] for r in runs)

def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    exe = os.path.join(sys.argv[1], "storage", "qx_cstd_bench")
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    lite, fast, synced = [], [], []
    with tempfile.TemporaryDirectory() as folder:
        for _ in range(runs):
            lite.append(sqlite_run(n, folder))
            fast.append(cstd_run(exe, n, folder, False))
            synced.append(cstd_run(exe, n, folder, True))
    print("| Step | SQLite (ms) | CSTD, no sync (ms) | CSTD/SQLite | CSTD, sync (ms) |")
    print("|---|---:|---:|---:|---:|")
    for key in ("append", "read", "update", "delete"):
        a, b, c = median(lite, key), median(fast, key), median(synced, key)
        print(f"| {key} | {a:.1f} | {b:.1f} | {b / a:.2f} | {c:.1f} |")
    return 0

if __name__ == "__main__":
    sys.exit(main())
