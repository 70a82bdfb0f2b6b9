#!/usr/bin/env bash
# Benchmarks Display.putString in the terminal window and writes the section
# "## Display.putString in the window" of bench/RESULTS.md (the rest of the
# file is left as it is):
#   scripts/bench_display.sh
# Environment: RUNS (runs of the whole program, default 5), CALLS (default
# 10000), BUILD_DIR (build directory, default build-bench, a Release build),
# BASELINE_QXVM (another qxvm to time the same way, such as a build from
# before a change; its row, named BASELINE_NAME, is added to the table).
#
# Two measures, both on a virtual X server (Xvfb, 24-bit):
#   - bench/display_bench.cpp: the Display library's native called CALLS
#     times on an application thread while the window runs, with the
#     program's coalescing requests and with one request per call;
#   - the whole program: qxvm in window mode with a system package whose
#     "main" calls Display.putString CALLS times and returns (the window
#     closes once every request has run), against the same package without
#     the calls; median wall clock of RUNS runs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${RUNS:-5}
calls=${CALLS:-10000}
build=${BUILD_DIR:-build-bench}
case "$build" in /*) ;; *) build=$root/$build ;; esac

echo "bench: building ($build)" >&2
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQX_BENCH=ON >&2
fi
cmake --build "$build" --target qx_display_bench qxvm qxc qxpack qx_assets >&2
work=$(mktemp -d /tmp/qx-display-bench-XXXXXX)
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/displayfd" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 300); do
  [ "$(wc -l <"$work/displayfd" 2>/dev/null || echo 0)" -ge 1 ] && break
  sleep 0.1
done
export DISPLAY=":$(tr -dc 0-9 <"$work/displayfd")"

table=$(cd "$work" && "$build/bench/qx_display_bench" "$calls")

# The whole program: a system package that writes CALLS lines and ends.
system_package() {  # folder, calls
  mkdir -p "$1"
  cp "$build/assets/config.ini" "$build/assets/skins.lst" "$1/"
  cat >"$1/qxvm.wmls" <<WMLS
extern function init() { return true; }
extern function main() {
    for (var i = 0; i < $2; i++) Display.putString(i % 8, 0, 0, "Valor R\$ " + i);
}
extern function term() { }
WMLS
  "$build/tools/qxc" -o "$1/qxvm.wmlsc" "$1/qxvm.wmls"
  "$build/tools/qxpack" -o "$1/qxvm.qxtar" "$1/qxvm.wmlsc"
}
system_package "$work/calls" "$calls"
system_package "$work/none" 0

# Median wall clock (ms) of RUNS runs of qxvm in a folder.
median_ms() {  # qxvm, folder
  local times=()
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s%N)
    (cd "$2" && "$1" >/dev/null 2>&1)
    end=$(date +%s%N)
    times+=($(( (end - start) / 1000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR + 1) / 2)] / 1000}'
}

whole="| Program | Window with $calls calls (ms) | Window without calls (ms) | Difference per call (µs) |
|---|---:|---:|---:|"
row() {  # name, qxvm
  local with without
  with=$(median_ms "$2" "$work/calls")
  without=$(median_ms "$2" "$work/none")
  whole+=$'\n'"| $1 | $with | $without | $(awk -v a="$with" -v b="$without" -v n="$calls" 'BEGIN {printf "%.2f", (a - b) * 1000 / n}') |"
}
row "qxvm" "$build/qxvm"
[ -n "${BASELINE_QXVM:-}" ] && row "${BASELINE_NAME:-baseline}" "$BASELINE_QXVM"

section=$(cat <<EOT
## Display.putString in the window

Produced by \`scripts/bench_display.sh\` on $(date -u +%Y-%m-%d), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores, on Xvfb.

$calls calls of the Display library's native (\`bench/display_bench.cpp\`), found in the library table as
CALL_LIB finds it, on an application thread while the window runs on the main thread. "Bytes into the
surface" are the text and attribute bytes the calls copy into the display surface; "Redraws" are the
exposed rectangles the window drew (each a snapshot of what it needs, "Bytes copied out"). The longest
main-loop stall is the longest gap between two runs of a 1 ms timer on the GTK thread during the calls
(how long a click could wait); "last call to drawn" is the time from the last call until the window had
drawn it.

$table

However many calls come, the display surface has at most one request waiting: the calls only copy their
bytes and grow the damaged rectangle, and the window draws what changed when it gets to it. With one
request per call every call also wakes the main loop and queues a callback there.

The whole program (\`qxvm\` in window mode, start-up and shut-down included; the window closes once
every request has run): median of $runs runs.

$whole
EOT
)
results=bench/RESULTS.md
touch "$results"
awk '/^## Display.putString in the window$/ {skip=1; next} /^## / {skip=0} !skip' "$results" > "$results.tmp"
mv "$results.tmp" "$results"
printf '\n%s\n' "$section" >> "$results"
echo "bench: written to $results" >&2
