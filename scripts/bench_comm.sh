#!/usr/bin/env bash
# Benchmarks socket streams: a script (`qxvm -u`) writes and reads back 10 MB
# in pieces of 2 KB over a loopback connection to an echo peer (socat), then
# makes 1,000 request/response round trips of 32 bytes; a plain C loop
# (libs/comm/bench/comm_loop.cpp) does the same over the same kind of
# connection to the same peer. Prints the section "## Socket streams" for
# bench/RESULTS.md:
#   scripts/bench_comm.sh
# Environment: RUNS (runs per measure, default 5), BUILD_DIR (release build
# directory, default build-bench).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${RUNS:-5}
build=${BUILD_DIR:-build-bench}
case "$build" in /*) ;; *) build=$root/$build ;; esac

command -v socat >/dev/null || { echo "bench: socat is needed for the echo peer (scripts/bootstrap.sh)" >&2; exit 1; }
echo "bench: building ($build)" >&2
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQX_BENCH=ON >&2
cmake --build "$build" --target qx_comm_loop_bench qxvm qxc qxpack qx_native_stubs >&2
work=$(mktemp -d /tmp/qx-comm-bench-XXXXXX)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
socat TCP-LISTEN:"$port",bind=127.0.0.1,reuseaddr,fork PIPE &
peer=$!
trap 'kill $peer 2>/dev/null; rm -rf "$work"' EXIT
for i in $(seq 50); do python3 -c "import socket; socket.create_connection(('127.0.0.1', $port)).close()" 2>/dev/null && break; sleep 0.1; done

"$build/tools/qxc" -o "$work/comm_bench.wmlsc" libs/comm/bench/comm_bench.wmls
"$build/tools/qxpack" -o "$work/commbench.qxtar" "$work/comm_bench.wmlsc" >&2
cp "$build"/stubs/*.qxtar "$work"/
printf '[General]\nskinName=none\n[ApplicationData]\nbench.port=%s\n' "$port" > "$work/config.ini"

python3 - "$work" "$build" "$port" "$runs" <<'PY'
import json, os, resource, statistics, subprocess, sys
work, build, port, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])

def parse(text):
    return {k: float(v) for k, v in (part.split("=") for part in text.strip().split(";"))}

def cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (r.ru_utime + r.ru_stime) * 1000

script, loop, scriptCpu, loopCpu = [], [], [], []
for _ in range(runs):
    before = cpu()
    out = subprocess.run([os.path.join(build, "qxvm"), "-u", "-o", "report.json", "package://commbench/comm_bench.wmlsc"],
                         cwd=work, capture_output=True, text=True)
    report = json.load(open(os.path.join(work, "report.json")))
    message = report["testResult"][0]["functions"]["bench"].get("message", "")
    if "throughput=" not in message:
        sys.exit("bench: the script said " + repr(message))
    script.append(parse(message))
    scriptCpu.append(cpu() - before)
    before = cpu()
    out = subprocess.run([os.path.join(build, "libs/comm/qx_comm_loop_bench"), port], capture_output=True, text=True, check=True)
    loop.append(parse(out.stdout))
    loopCpu.append(cpu() - before)

def median(rows, key):
    return statistics.median(r[key] for r in rows)

mb = 10 * 1024 * 1024 / 1e6
st, lt = median(script, "throughput"), median(loop, "throughput")
sl, ll = median(script, "latency"), median(loop, "latency")
print("| Measure | script (qxvm) | plain C loop | script / C |")
print("|---|---:|---:|---:|")
print(f"| 10 MB in 2 KB pieces, written and read back (ms) | {st:.0f} | {lt:.1f} | {lt / st:.2f} of the C throughput |")
print(f"| throughput (MB/s each way) | {mb / st * 1000:.0f} | {mb / lt * 1000:.0f} | |")
print(f"| 1,000 round trips of 32 bytes (ms) | {sl:.0f} | {ll:.1f} | |")
print(f"| per round trip (µs) | {sl:.0f} | {ll:.1f} | {sl - ll:+.0f} µs above the C loop |")
sc, lc = statistics.median(scriptCpu), statistics.median(loopCpu)
print(f"| CPU time of the process, both parts (ms) | {sc:.0f} | {lc:.0f} | {sc / lc:.2f} |")
PY
