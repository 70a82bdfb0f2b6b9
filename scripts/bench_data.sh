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

command -v valgrind >/dev/null || { echo "bench: valgrind is needed for the instruction counts (apt-get install valgrind)" >&2; exit 1; }
echo "bench: building ($build)" >&2
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQX_BENCH=ON >&2
cmake --build "$build" --target qx_data_bench qxvm qxc qx_native_stubs >&2
work=$(mktemp -d /tmp/qx-data-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

"$build/libs/data/qx_data_bench" write "$work"
echo "bench: native calls, cJSON and expat" >&2
"$build/libs/data/qx_data_bench" run "$work" "$runs" > "$work/native.txt"
echo "bench: instruction counts (callgrind)" >&2
for op in json_parse_library json_write_library xml_parse_library json_parse_module json_write_module \
          xml_parse_module xml_write_module; do
  valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*benchMeasured*' \
    --callgrind-out-file="$work/callgrind.$op" "$build/libs/data/qx_data_bench" count "$work" "$op" 3 2>/dev/null
  echo "$op $(sed -n 's/^summary: //p' "$work/callgrind.$op")" >> "$work/instructions.txt"
done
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
instructions = {k: v / 3 for k, v in pairs("instructions.txt").items()}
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
def op(name, label, library_name, python_name, python_key, script_key):
    module = name + "_module"
    library = name + "_library"
    return (label, script[script_key], native[module], instructions[module], library_name,
            native.get(library), instructions.get(library), python_name, python[python_key])
rows = [
    op("json_parse", "JSON parse", "cJSON_Parse + cJSON_Delete", "json.loads", "json_parse", "jsonDecode"),
    op("json_write", "JSON serialise", "cJSON_Print", "json.dumps(indent=\"\\t\")", "json_write", "jsonEncode"),
    op("xml_parse", "XML parse", "expat, counting handlers", "ET.fromstring", "xml_parse", "xmlParse"),
    op("xml_write", "XML serialise", "none (expat only reads)", "ET.tostring", "xml_write", "xmlToString"),
]
print(f"JSON document: {int(native['json_bytes'])} bytes; XML document: {int(native['xml_bytes'])} bytes.")
print()
print("| Operation | Script ms | Native ms | Native instructions | C library | Library ms | Library instructions "
      "| Native / library (ms) | Native / library (instructions) | Python | Python ms |")
print("|---|---:|---:|---:|---|---:|---:|---:|---:|---|---:|")
for label, s, n, ni, lib, lms, li, py, pms in rows:
    lmscol = f"{lms:.3f}" if lms else "-"
    licol = f"{li / 1e6:.2f} M" if li else "-"
    rms = f"{n / lms:.2f}" if lms else "-"
    ri = f"{ni / li:.2f}" if li else "-"
    print(f"| {label} | {s:.3f} | {n:.3f} | {ni / 1e6:.2f} M | {lib} | {lmscol} | {licol} | {rms} | {ri} | {py} | {pms:.3f} |")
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
Python times are CPU time of the thread, the machine being shared; medians of $runs runs, ms per document.
Instructions: callgrind, per document (3 documents, \`qx_data_bench count\`), steady where times are not.
Goal: the native calls within 2x of the C library.

$table

- The module's side differs from the library's in where memory comes from: every cJSON item and string,
  every element, attribute and text piece is a block of the terminal arena (\`md_Malloc\`), where the
  library alone uses the host's malloc. A JSON parse makes about 18,000 blocks for this document; the
  arena's allocator looks for the next non-empty bin by walking the bins one by one, which callgrind
  shows as the largest single cost of a decode (a bitmap of non-empty bins would remove it).
- Serialising costs what the library's own printing costs (cJSON_Print in the arena instead of the
  host heap, where growing its buffer past the host's mmap threshold costs page faults).
- XML parse: expat's own work plus the tree: one block per element, attribute and text piece.
EOT
)
results=bench/RESULTS.md
touch "$results"
awk '/^## JSON and XML modules$/ {skip=1; next} /^## / {skip=0} !skip' "$results" > "$results.tmp"
mv "$results.tmp" "$results"
printf '\n%s\n' "$section" >> "$results"
echo "bench: written to $results" >&2
