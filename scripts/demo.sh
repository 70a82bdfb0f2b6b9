#!/usr/bin/env bash
# Builds QxVM and runs the demo payment terminal (apps/demo, with the system
# package apps/qxvm) in build/demo/: in the terminal's window when a display
# is available; otherwise it runs the demo application's tests and prints
# their results.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs" --target qxvm qxtest qx_apps qx_native_stubs qx_assets >/dev/null

run=build/demo
mkdir -p "$run"
cp build/apps/*.qxtar build/stubs/*.qxtar "$run"/
cp build/assets/config.ini build/assets/skins.lst build/assets/icon.ico build/assets/logo.bmp "$run"/

if [ -n "${DISPLAY:-}" ]; then
  echo "demo: the terminal opens in a window (working folder $run); Ctrl+X closes it"
  cd "$run"
  exec ../qxvm
fi
echo "demo: no display; running the demo application's tests"
exec build/tools/qxtest --qxvm "$PWD/build/qxvm" --stubs "$PWD/build/stubs" apps/demo/tests
