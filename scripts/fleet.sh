#!/usr/bin/env bash
# Runs a fleet of N headless demo terminals (qxvm --control, each in a folder
# of its own) against one host simulator, each doing SALES sales, and checks
# that every approved sale is in both the terminals' tables and the host's
# ledger; prints the sales per second and the memory per terminal.
#   scripts/fleet.sh N [SALES] [--kill K] [--seed S] [--keep] ...
# The work is done by scripts/fleet.py (its --help lists every option). The
# build folder is build/ (or $QX_BUILD); when it is configured, the programs
# and packages the fleet needs are brought up to date first.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build="${QX_BUILD:-$root/build}"
for arg in "$@"; do
  case "$arg" in
    -h|--help) exec python3 "$here/fleet.py" --help ;;
  esac
done
if [ -f "$build/build.ninja" ] || [ -f "$build/Makefile" ]; then
  echo "fleet: bringing qxvm and the packages in $build up to date"
  cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target qxvm qx_apps qx_native_stubs qx_assets >/dev/null
fi
exec python3 "$here/fleet.py" --build "$build" "$@"
