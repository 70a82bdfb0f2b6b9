#!/usr/bin/env bash
# Benchmarks the JSON and XML modules on a 100 KB JSON host response and a
# 100 KB XML parameter file: from a script (`qxvm -u`), as native calls in one
# process beside cJSON and expat alone (libs/data/bench/data_bench.cpp), and
# against Python's json and xml.etree on the same files. Writes the section
# "## JSON and XML modules" of bench/RESULTS.md (the rest is left as it is):
#   scripts/bench_data.sh
# Environment: RUNS (runs per measure, default 5), BUILD_DIR (release build
# directory, default build-bench).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${RUNS:-5}
build=${BUILD_DIR:-build-bench}
case "$build" in /*) ;; *) build=$root/$build ;; esac

echo "bench: building ($build)" >&2
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQX_BENCH=ON >&2
cmake --build "$build" --target qx_data_bench qxvm qxc qx_native_stubs >&2
work=$(mktemp -d /tmp/qx-data-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

"$build/libs/data/qx_data_bench" write "$work"
echo "bench: native calls, cJSON and expat" >&2
"$build/libs/data/qx_data_bench" run "$work" "$runs" > "$work/native.txt"
echo "bench: Python" >&2
python3 libs/data/bench/data_bench.py "$work" "$runs" > "$work/python.txt"

echo "bench: scripts" >&2
mkdir "$work/package"
"$build/tools/qxc" -o "$work/package/data_bench.wmlsc" libs/data/bench/data_bench.wmls
(cd "$work/package" && tar --format=v7 -cf ../databench.qxtar data_bench.wmlsc)
cp "$build"/stubs/*.qxtar "$work"/
for r in $(seq "$runs"); do
  (cd "$work" && "$build/qxvm" -u -o "report$r.json" package://databench/data_bench.wmlsc >/dev/null)
done

table=$(python3 - "$work" "$runs" <<'PY'
import json, statistics, sys
work, runs = sys.argv[1], int(sys.argv[2])
def pairs(name):
    with open(f"{work}/{name}") as f:
        return {k: float(v) for k, v in (line.split() for line in f if line.strip())}
native, python = pairs("native.txt"), pairs("python.txt")
durations = {}
for r in range(1, runs + 1):
    with open(f"{work}/report{r}.json") as f:
        report = json.load(f)
    for package in report["testResult"]:
        for name, fn in package["functions"].items():
            if not fn["result"]:
                sys.exit(f"bench: {name} failed")
            durations.setdefault(name, []).append(fn["duration"])
d = {k: statistics.median(v) for k, v in durations.items()}
times = 50
script = {k: (d[k] - d["loadOnly"]) / times for k in ("jsonDecode", "jsonEncode", "xmlParse", "xmlToString")}
rows = [
    ("JSON parse", script["jsonDecode"], native["json_parse_module"], "cJSON_Parse + cJSON_Delete",
     native["json_parse_library"], python["json_parse"], "json.loads"),
    ("JSON serialise", script["jsonEncode"], native["json_write_module"], "cJSON_Print",
     native["json_write_library"], python["json_write"], "json.dumps(indent=\"\\t\")"),
    ("XML parse", script["xmlParse"], native["xml_parse_module"], "expat, counting handlers",
     native["xml_parse_library"], python["xml_parse"], "ET.fromstring"),
    ("XML serialise", script["xmlToString"], native["xml_write_module"], "none (expat only reads)",
     None, python["xml_write"], "ET.tostring"),
]
print(f"JSON document: {int(native['json_bytes'])} bytes; XML document: {int(native['xml_bytes'])} bytes.")
print()
print("| Operation | Script ms | Native call ms | C library | Library ms | Native / library | Python | Python ms | Script / Python |")
print("|---|---:|---:|---|---:|---:|---|---:|---:|")
for op, s, n, lib, libms, py, pyname in rows:
    libcol = f"{libms:.3f}" if libms else "-"
    ratio = f"{n / libms:.2f}" if libms else "-"
    print(f"| {op} | {s:.3f} | {n:.3f} | {lib} | {libcol} | {ratio} | {pyname} | {py:.3f} | {s / py:.2f} |")
PY
)

section=$(cat <<EOT
## JSON and XML modules

Produced by \`scripts/bench_data.sh\` on $(date -u +%Y-%m-%d), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores.
The documents are written by \`libs/data/bench/data_bench.cpp\`: a host response of 298 transactions in one
line of JSON, and a parameter file of 87 sections of twelve parameters and a note (ISO-8859-1, indented).
"Script": \`libs/data/bench/data_bench.wmls\` under \`qxvm -u\`, 50 documents per function, from the
report's durations (wall clock) less the reading of the files. "Native call": the module's native called
with value cells in one process (\`qx_data_bench\`), beside cJSON with its own allocator and expat with
handlers that only count. Python 3 runs its json and xml.etree on the same bytes. Native, library and
Python times are CPU time of the thread, the machine being shared. Medians of $runs runs, ms per document.
Goal: the native calls within 2x of the C library.

$table
EOT
)
results=bench/RESULTS.md
touch "$results"
awk '/^## JSON and XML modules$/ {skip=1; next} /^## / {skip=0} !skip' "$results" > "$results.tmp"
mv "$results.tmp" "$results"
printf '\n%s\n' "$section" >> "$results"
echo "bench: written to $results" >&2
