#!/usr/bin/env bash
# Benchmarks streams and archives against gzip, tar, cat and dd on the same
# files and writes the table into the section "## Streams and archives" of
# bench/RESULTS.md (the rest of the file is left as it is):
#   scripts/bench_storage.sh
# Environment: RUNS (runs per operation, default 5), BUILD_DIR (release build
# directory, default build-bench).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${RUNS:-5}
build=${BUILD_DIR:-build-bench}
case "$build" in /*) ;; *) build=$root/$build ;; esac

echo "bench: building ($build)" >&2
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQX_BENCH=ON >&2
cmake --build "$build" --target qx_storage_bench >&2
work=$(mktemp -d /tmp/qx-storage-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
table=$(cd "$work" && "$build/storage/qx_storage_bench" "$runs")

section=$(cat <<EOT
## Streams and archives

Produced by \`scripts/bench_storage.sh\` on $(date -u +%Y-%m-%d), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores.
Our side runs in one process (\`storage/bench/storage_bench.cpp\`: gzip streams over file streams, the archive
library, a buffered stream of 4 KiB); the host tools are timed as whole processes. Median of $runs runs, in ms.
Ratio = qxvm / tool; Target is the highest ratio aimed at (0: no target, shown for scale).

$table
EOT
)
results=bench/RESULTS.md
touch "$results"
# Drop an earlier copy of the section (up to the next "## " heading), then append.
awk '/^## Streams and archives$/ {skip=1; next} /^## / {skip=0} !skip' "$results" > "$results.tmp"
mv "$results.tmp" "$results"
printf '\n%s\n' "$section" >> "$results"
echo "bench: written to $results" >&2
