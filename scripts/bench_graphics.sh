#!/usr/bin/env bash
# Benchmarks the graphic display's drawing (bench/graphics_bench.cpp) and
# writes the section "## Graphic display" of bench/RESULTS.md (the rest of
# the file is left as it is):
#   scripts/bench_graphics.sh
# Environment: BUILD_DIR (build directory, default build-bench, a Release
# build), REPETITIONS (runs of each benchmark, default 5; the median is kept).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${BUILD_DIR:-build-bench}
repetitions=${REPETITIONS:-5}
case "$build" in /*) ;; *) build=$root/$build ;; esac

echo "bench: building ($build)" >&2
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQX_BENCH=ON >&2
fi
cmake --build "$build" --target qx_graphics_bench >&2
json=$("$build/bench/qx_graphics_bench" --benchmark_format=json --benchmark_repetitions="$repetitions" \
       --benchmark_report_aggregates_only=true 2>/dev/null)

table=$(python3 -c '
import json, sys
rows = {
    "BM_Fill": "Fill the whole canvas",
    "BM_Text100GlyphsFG00": "Text of 100 glyphs, FG00 (1 bit)",
    "BM_Text100GlyphsFG01": "Text of 100 glyphs, FG01 (8 bits, blended)",
    "BM_Render": "Render (canvas into the display surface)",
    "BM_ToTerminalBitmap": "Canvas to a terminal bitmap",
    "BM_FullRedraw": "Full redraw: fill, 12 lines of 26 glyphs, render",
}
print("| Operation | CPU time (µs) | Share of one core at 60 per second |")
print("|---|---:|---:|")
for b in json.load(sys.stdin)["benchmarks"]:
    if b.get("aggregate_name") != "median":
        continue
    name = b["run_name"]
    us = b["cpu_time"]  # microseconds: the benchmarks report in µs
    print("| %s | %.1f | %.2f %% |" % (rows.get(name, name), us, us * 60 / 1e4))
' <<<"$json")

section=$(cat <<EOT
## Graphic display

Produced by \`scripts/bench_graphics.sh\` on $(date -u +%Y-%m-%d), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores.

The drawing layer on a 320 x 240 canvas of 24 bits (\`bench/graphics_bench.cpp\`; the fonts of the build),
CPU time per operation, median of $repetitions runs. The goal: a full redraw of the display 60 times a
second takes under 10 % of one core; the last column is the time x 60.

$table
EOT
)
results=bench/RESULTS.md
touch "$results"
awk '/^## Graphic display$/ {skip=1; next} /^## / {skip=0} !skip' "$results" > "$results.tmp"
mv "$results.tmp" "$results"
printf '\n%s\n' "$section" >> "$results"
echo "bench: written to $results" >&2
