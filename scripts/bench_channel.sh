#!/usr/bin/env bash
# Benchmarks the secure channel against its Python host
# (libs/crypto/channel_tests/channel_host.py, python3-cryptography, a
# 2048-bit RSA key): the mean of 20 fresh handshakes, each on a new
# connection and carrying one byte there and back, and one megabyte of Data
# packets written in 8 KB and in 64 KB pieces and echoed back
# (libs/crypto/bench/channel_bench.cpp). Wall clock and the terminal's own
# CPU time; medians of RUNS runs. Prints a Markdown table for the section
# "## Secure channel" of bench/RESULTS.md:
#   scripts/bench_channel.sh
# Environment: RUNS (default 5), BUILD_DIR (default build-bench, Release).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${RUNS:-5}
build=${BUILD_DIR:-build-bench}
case "$build" in /*) ;; *) build=$root/$build ;; esac

echo "bench: building ($build)" >&2
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQX_BENCH=ON >&2
fi
cmake --build "$build" --target qx_channel_bench >&2

python3 - "$build/libs/crypto/qx_channel_bench" libs/crypto/channel_tests/channel_host.py "$runs" <<'PY'
import json, statistics, subprocess, sys
bench, host_py, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
host = subprocess.Popen([sys.executable, host_py, "--key-bits", "2048", "echo"], stdin=subprocess.PIPE,
                        stdout=subprocess.PIPE, text=True)
try:
    port = str(json.loads(host.stdout.readline())["ports"]["echo"])
    rows = {8192: [], 65535: []}
    for _ in range(runs):
        for piece in rows:
            out = subprocess.run([bench, port, "20", str(piece)], capture_output=True, text=True, check=True).stdout
            rows[piece].append({k: float(v) for k, v in (p.split("=") for p in out.strip().split(";"))})
finally:
    host.stdin.close()
    host.wait(timeout=30)

def med(piece, key):
    return statistics.median(r[key] for r in rows[piece])

print("| Measure | wall (ms) | terminal CPU (ms) |")
print("|---|---:|---:|")
print(f"| one fresh handshake (2048-bit RSA, new connection, 1 byte there and back) | {med(8192, 'handshake'):.2f} | {med(8192, 'handshake_cpu'):.2f} |")
for piece, label in ((8192, "8 KB"), (65535, "64 KB")):
    wall, cpu = med(piece, "megabyte"), med(piece, "megabyte_cpu")
    print(f"| 1 MB of Data packets in {label} writes, echoed back | {wall:.0f} ({1 / wall * 1000:.1f} MB/s each way) | {cpu:.0f} |")
PY
