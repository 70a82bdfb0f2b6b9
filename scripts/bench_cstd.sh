#!/usr/bin/env bash
# Benchmarks CSTD tables against SQLite (bench/cstd_vs_sqlite.py) and the log
# file's lines per second (storage/bench/log_bench.cpp), and writes the
# sections "# CSTD tables against SQLite" and "## The log file" of
# bench/RESULTS.md (each up to the next heading; the rest of the file is left
# as it is):
#   scripts/bench_cstd.sh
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
cmake --build "$build" --target qx_cstd_bench qx_log_bench >&2
cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')
table=$(python3 bench/cstd_vs_sqlite.py "$build" 10000 "$runs")
work=$(mktemp -d /tmp/qx-log-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
rates=()
for ((r = 0; r < runs; r++)); do
  rates+=("$("$build/storage/qx_log_bench" "$work" 200000 | awk '{ print $(NF - 1) }')")
done
rate=$(printf '%s\n' "${rates[@]}" | sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')

cstd=$(cat <<EOT
# CSTD tables against SQLite

Produced by \`scripts/bench_cstd.sh\` (\`bench/cstd_vs_sqlite.py build 10000 $runs\`) on $(date -u +%Y-%m-%d), $cpu,
$(nproc) cores shared with other builds (absolute times are noisy; ratios are what to read).
Workload, one operation per record: append 10,000 records of 100 bytes, read them all back by index, update
1,000 in the middle (same length), delete 1,000 in the middle. SQLite: Python's sqlite3, \`PRAGMA
synchronous=OFF\`, one autocommit statement per record, \`id INTEGER PRIMARY KEY\`. CSTD: \`storage/qx_cstd_bench\`
(release build) on one table; "no sync" flushes every edit to the kernel (what survives a killed process),
"sync" also calls \`fsync\` between the record and the header of an append and at the end of every journaled
edit (what survives a power loss). Times in ms, median of $runs runs, the three taking turns.

$table

- Goal: every step within 2x of SQLite (CSTD/SQLite at most 2).
- A delete moves the table's tail towards the front once, in blocks of up to 1 MiB, under the removal
  journal (\`storage/qx_record_file.cpp\`): its head, the deleted run's place and the new sizes, and one
  progress record per block naming, for each page of the block, the first byte the move changes and its
  new value; a kill leaves the file moved up to some page and untouched after it, and the next open
  finishes the move. With synced writes a delete still saves the tail in the rollback journal first (a
  power loss may keep any subset of unsynced pages), hence the "sync" column.
- Before the removal journal, a delete saved the whole tail in the rollback journal, moved it in 64 KiB
  pieces, and walked the table from its first record to make the next one current: 130x SQLite
  (19,311.8 ms against 148.1 ms, bench/RESULTS.md of 2026-12-13).
EOT
)
log=$(cat <<EOT
## The log file

Produced by \`scripts/bench_cstd.sh\` on $(date -u +%Y-%m-%d): \`storage/qx_log_bench\` writes 200,000 lines of
about 70 bytes through \`LogSend\` to the log file "\$LG\$" (median of $runs runs).

| Log file | Lines per second |
|---|---:|
| opened, written and closed for every line (before, commit f3b3b29, measured on this machine the same day) | about 100000 |
| kept open, one \`writev\` a line | $rate |

Either way a killed process keeps every line it wrote (each line is in the kernel when \`LogSend\` returns).
The log has no size limit.
EOT
)
results=bench/RESULTS.md
touch "$results"
# Drop earlier copies of both sections (each up to the next heading), then put
# the CSTD section where it was (or at the end) and the log section after it.
printf '%s\n' "$cstd" > "$work/cstd.md"
printf '%s\n' "$log" > "$work/log.md"
awk -v cstd="$work/cstd.md" -v logs="$work/log.md" '
  function emit(f,   line) { while ((getline line < f) > 0) print line; print "" }
  /^# CSTD tables against SQLite$/ { emit(cstd); emit(logs); skip = 1; done = 1; next }
  /^## The log file$/ { skip = 1; next }
  /^#/ { skip = 0 }
  !skip { print }
  END { if (!done) { print ""; emit(cstd); emit(logs) } }' "$results" > "$results.tmp"
mv "$results.tmp" "$results"
echo "bench: written to $results" >&2
