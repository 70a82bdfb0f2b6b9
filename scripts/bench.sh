#!/usr/bin/env bash
# Benchmarks the interpreter against the script engines a terminal maker could
# embed instead (Lua 5.4, LuaJIT's interpreter, Duktape, MuJS) on the workloads
# of bench/, and writes the Markdown report into the section "# Interpreter
# benchmarks" of bench/RESULTS.md (up to the next "# " heading; the rest of the
# file is left as it is; progress goes to stderr):
#   scripts/bench.sh
# Environment: RUNS (timed runs per engine and workload, default 5),
# BUILD_DIR (release build directory, default build-bench), OUT (the results
# file, default bench/RESULTS.md; "-" prints the section on stdout).
#
# Every workload is written three ways that print the same result: an exported
# function "bench" of bench/<w>.wmls run with `qxvm -u package://bench/<w>.wmlsc`,
# bench/<w>.lua (LuaJIT runs bench/<w>.luajit.lua where one exists: it has no
# & and // operators) and bench/<w>.js. LuaJIT runs with -joff: its
# interpreter, no compiler. Times are the processor time (user + system) of
# the whole process (start-up included) for all engines alike, median of RUNS
# runs; the runs of the engines take turns, so that a busy moment of the
# machine falls on all.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${RUNS:-5}
build=${BUILD_DIR:-build-bench}
case "$build" in /*) ;; *) build=$root/$build ;; esac

workloads=(fib loops state concat strlib calls)
# Smaller sizes for the instruction counts (callgrind runs some 50 times slower).
declare -A callgrind_size=([fib]=22 [loops]=200 [state]=400000 [concat]=40000 [strlib]=20000 [calls]=100000)
# JavaScript sources of a workload, in load order (the engines' shells have no modules).
declare -A js_sources=([calls]="other.js calls.js")

log() { echo "bench: $*" >&2; }

# ---- peers and tools, installed only when missing ----
scripts/bootstrap.sh >&2
packages=(lua5.4 luajit duktape mujs valgrind jq)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  log "installing ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq >&2 || true
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

# ---- release build ----
log "building ($build)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQX_BENCH=OFF >&2
cmake --build "$build" --target qxvm qxc >&2
qxvm=$build/qxvm
qxc=$build/tools/qxc

# ---- packages: full size, callgrind size, start-up ----
work=$build/bench-run
rm -rf "$work"
mkdir -p "$work/full" "$work/small" "$work/startup"

# Replaces the number on the line that ends with the "size" comment.
resize() { sed -E "s/[0-9]+(;? *(\/\/|--) size)\$/$2\1/" "$1"; }

for src in bench/*.wmls; do
  name=$(basename "$src" .wmls)
  "$qxc" -o "$work/full/$name.wmlsc" "$src"
  small=${callgrind_size[$name]:-}
  if [ -n "$small" ]; then
    resize "$src" "$small" > "$work/small/$name.wmls"
    "$qxc" -o "$work/small/$name.wmlsc" "$work/small/$name.wmls"
  else
    cp "$work/full/$name.wmlsc" "$work/small/"
  fi
done
(cd "$work/full" && tar --format=v7 -cf bench.qxtar *.wmlsc)
(cd "$work/small" && tar --format=v7 -cf bench.qxtar *.wmlsc)
cp bench/*.lua bench/*.js "$work/full/"
cat > "$work/startup/startup.wmls" <<'EOF'
extern function start() {
    return true;
}
EOF
"$qxc" -o "$work/startup/startup.wmlsc" "$work/startup/startup.wmls"
(cd "$work/startup" && tar --format=v7 -cf startup.qxtar startup.wmlsc)

# ---- timing ----
# Runs a command in the current directory, its stdout to the file $1; prints
# the milliseconds of processor time it took (user + system): on a machine
# shared with other work the wall clock measures the others as much.
timed() {
  local out=$1
  shift
  local TIMEFORMAT='%3U %3S' t
  t=$( { time "$@" > "$out" 2>&1; } 2>&1 ) || true
  awk -v t="$t" 'BEGIN { split(t, p, " "); printf "%.1f", (p[1] + p[2]) * 1000 }'
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%.1f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

qx_result() { jq -r '.testResult[0].functions.bench | (.message // (.result | tostring))' "$1" 2>/dev/null || echo "(no report)"; }

declare -A med result
mismatch=0
engines=(qxvm lua luajit duktape mujs)
cd "$work/full"
for w in "${workloads[@]}"; do
  js=${js_sources[$w]:-$w.js}
  cat $js > "$w.all.js"
  ljs=$w.lua
  if [ -f "$w.luajit.lua" ]; then ljs=$w.luajit.lua; fi
  declare -A times=()
  for ((r = 0; r < runs; r++)); do
    for engine in "${engines[@]}"; do
      case $engine in
        qxvm) t=$(timed out.txt "$qxvm" -u "package://bench/$w.wmlsc")
              res=$(qx_result out.txt)
              cp out.txt "report-$w.json" ;;
        lua) t=$(timed out.txt lua5.4 "$w.lua")
             res=$(cat out.txt) ;;
        luajit) t=$(timed out.txt luajit -joff "$ljs")
                res=$(cat out.txt) ;;
        duktape) t=$(timed out.txt duk "$w.all.js")
                 res=$(cat out.txt) ;;
        mujs) t=$(timed out.txt mujs "$w.all.js")
              res=$(cat out.txt) ;;
      esac
      times[$engine]="${times[$engine]:-} $t"
      result[$w,$engine]=$res
    done
  done
  for engine in "${engines[@]}"; do
    # shellcheck disable=SC2086
    med[$w,$engine]=$(median ${times[$engine]})
    log "$w $engine ${med[$w,$engine]} ms: ${result[$w,$engine]}"
  done
  unset times
  for engine in lua luajit duktape mujs; do
    if [ "${result[$w,$engine]}" != "${result[$w,qxvm]}" ]; then
      log "MISMATCH in $w: qxvm '${result[$w,qxvm]}', $engine '${result[$w,$engine]}'"
      mismatch=1
    fi
  done
done

# ---- instruction counts (callgrind, smaller sizes) ----
declare -A insns
cd "$work/small"
callgrind() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    awk '/Collected :/ { print $NF }'
}
for w in "${workloads[@]}"; do
  insns[$w]=$(callgrind "$qxvm" -u "package://bench/$w.wmlsc")
  log "$w callgrind ${insns[$w]}"
done
cd "$work/startup"
startup_insns=$(callgrind "$qxvm" -u package://startup/startup.wmlsc)
startup_times=()
for ((r = 0; r < 21; r++)); do startup_times+=("$(timed out.txt "$qxvm" -u package://startup/startup.wmlsc)"); done
startup_ms=$(median "${startup_times[@]}")
cd "$root"

# ---- report ----
cpu=$(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)
lua_v=$(dpkg-query -W -f='${Version}' lua5.4)
luajit_v=$(dpkg-query -W -f='${Version}' luajit)
duk_v=$(dpkg-query -W -f='${Version}' duktape)
mujs_v=$(dpkg-query -W -f='${Version}' mujs)
geomean() { awk -v s="$1" -v n="$2" 'BEGIN { printf "%.2f", exp(s / n) }'; }
addlog() { awk -v s="$1" -v a="$2" -v b="$3" 'BEGIN { printf "%.12f", s + log(a / b) }'; }
report() {
  echo "# Interpreter benchmarks"
  echo
  echo "Produced by \`scripts/bench.sh\` on $(date -u +%Y-%m-%d), $cpu, $(nproc) cores."
  echo "Engines: qxvm (release build), Lua $lua_v, LuaJIT $luajit_v with \`-joff\` (its interpreter),"
  echo "Duktape $duk_v, MuJS $mujs_v (Debian packages)."
  echo "Times: processor time (user + system) of the whole process in ms (start-up included; the machine is"
  echo "shared, so the wall clock would measure the other work too), median of $runs runs, the engines taking"
  echo "turns run by run. Ratios above 1 in the peer columns mean qxvm is faster. Instructions:"
  echo "\`valgrind --tool=callgrind\` of the whole \`qxvm -u\` process at the callgrind size (below)."
  echo
  echo "| Workload | qxvm | Lua 5.4 | LuaJIT -joff | Duktape | MuJS | Lua/qxvm | LuaJIT-joff/qxvm | Duktape/qxvm | MuJS/qxvm | qxvm instructions |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  local lualog=0 ljlog=0
  for w in "${workloads[@]}"; do
    local q=${med[$w,qxvm]} l=${med[$w,lua]} j=${med[$w,luajit]} d=${med[$w,duktape]} m=${med[$w,mujs]}
    echo "| $w | $q | $l | $j | $d | $m | $(ratio "$l" "$q") | $(ratio "$j" "$q") | $(ratio "$d" "$q") | $(ratio "$m" "$q") | ${insns[$w]} |"
    lualog=$(addlog "$lualog" "$l" "$q")
    ljlog=$(addlog "$ljlog" "$j" "$q")
  done
  echo
  echo "Geometric means: Lua/qxvm **$(geomean "$lualog" "${#workloads[@]}")**, LuaJIT-joff/qxvm **$(geomean "$ljlog" "${#workloads[@]}")**"
  echo "(goals: Lua/qxvm at least 1.0 on every workload, LuaJIT-joff/qxvm at least 1.0 in the geometric mean)."
  echo
  echo "Results (identical on all five engines$( [ $mismatch -eq 0 ] || echo ": NOT SO, see MISMATCH above")):"
  echo
  for w in "${workloads[@]}"; do echo "- $w: \`${result[$w,qxvm]}\`"; done
  echo
  echo "## qxvm: instructions and arena"
  echo
  echo "Instructions: \`valgrind --tool=callgrind\` of the whole \`qxvm -u\` process on a smaller size of each"
  echo "workload (the number on its \"size\" line), stable on a noisy machine; \"less start-up\" subtracts the"
  echo "one-function package below. Peak arena use: 16384 KiB minus the report's \"freeVMFinish\" (the"
  echo "arena's never-used tail) after the full-size run."
  echo
  echo "| Workload | Callgrind size | Instructions | Less start-up | Peak arena KiB |"
  echo "|---|---:|---:|---:|---:|"
  for w in "${workloads[@]}"; do
    local free peak="?"
    free=$(jq -r '.testResult[0].functions.bench.freeVMFinish' "$work/full/report-$w.json" 2>/dev/null || true)
    if [[ "$free" =~ ^[0-9]+$ ]]; then peak=$((16384 - free)); fi
    echo "| $w | ${callgrind_size[$w]} | ${insns[$w]} | $((insns[$w] - startup_insns)) | $peak |"
  done
  echo
  echo "Start-up of \`qxvm -u\` on a one-function package: $startup_ms ms (median of 21 runs; target: under 20 ms),"
  echo "$startup_insns instructions."
}
out=${OUT:-bench/RESULTS.md}
if [ "$out" = "-" ]; then
  report
else
  # Replace the section (from its heading up to the next "# " heading), keep the rest.
  touch "$out"
  report > "$out.section"
  awk -v section="$out.section" '
    /^# Interpreter benchmarks$/ { while ((getline line < section) > 0) print line; print ""; skip = 1; done = 1; next }
    /^# / { skip = 0 }
    !skip { print }
    END { if (!done) { while ((getline line < section) > 0) print line } }' "$out" > "$out.tmp"
  mv "$out.tmp" "$out"
  rm -f "$out.section"
  log "written to $out"
fi
exit $mismatch
