#!/usr/bin/env bash
# Builds QxVM and runs its whole test suite.
#   scripts/test.sh             release build (build/) and its tests
#   scripts/test.sh --sanitize  the same with AddressSanitizer + UBSan (build-asan/)
#   scripts/test.sh --fuzz N    builds the fuzz targets with clang (build-fuzz/) and runs each N seconds
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh

jobs=$(nproc 2>/dev/null || echo 2)
mode=${1:-}
case "$mode" in
  "")
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build -j"$jobs"
    ctest --test-dir build --output-on-failure -j"$jobs"
    ;;
  --sanitize)
    cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQX_SANITIZE=ON -DQX_BENCH=OFF >/dev/null
    cmake --build build-asan -j"$jobs"
    # The font libraries keep caches for the life of the process; every
    # program that draws text on a picture (screenshots, the printer strip)
    # leaves them at exit. Leaks in our own code are not hidden.
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    LSAN_OPTIONS=suppressions=$PWD/terminal/gtk/tests/lsan.supp \
      ctest --test-dir build-asan --output-on-failure -j"$jobs"
    ;;
  --fuzz)
    secs=${2:-60}
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQX_FUZZ=ON -DQX_BENCH=OFF >/dev/null
    cmake --build build-fuzz -j"$jobs" --target qx_fuzz_targets
    # The targets run in a folder of their own: the terminal files some of
    # them write (printer fonts, the receipt) land there, not in the tree.
    root=$PWD
    mkdir -p build-fuzz/run
    for t in build-fuzz/fuzz/fuzz_*; do
      [ -x "$t" ] || continue
      name=$(basename "$t")
      corpus=$root/build-fuzz/corpus/$name
      mkdir -p "$corpus"
      cp -n fuzz/seeds/"$name"/* "$corpus"/ 2>/dev/null || true
      echo "== $name for ${secs}s"
      (cd build-fuzz/run && "$root/$t" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 "$corpus")
    done
    ;;
  *)
    echo "usage: $0 [--sanitize | --fuzz SECONDS]" >&2
    exit 2
    ;;
esac
