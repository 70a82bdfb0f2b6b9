#!/usr/bin/env bash
# Builds QxVM and runs the demo terminal application's tests in unit-test
# mode, printing the JSON report. (Window mode comes with the terminal window.)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs" --target qxvm qx_apps qx_native_stubs >/dev/null
run=build/run
mkdir -p "$run"
cp build/apps/*.qxtar "$run"/
cp build/stubs/*.qxtar "$run"/ 2>/dev/null || true
cd "$run"
exec ../qxvm -u package://demo/demo.wmlsc
