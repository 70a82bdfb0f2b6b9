#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing.
# Safe to run again: it does nothing when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev          # libFuzzer and the sanitizer runtimes for the fuzz targets
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libgtk2.0-dev zlib1g-dev libssl-dev libexpat1-dev libcjson-dev
  libtre-dev libzint-dev libqrencode-dev libcurl4-openssl-dev
  tar                               # archives written by qxpack are checked against GNU tar
  openssl                           # the crypto modules are checked against the openssl command
  curl                              # the demo host's example asks it over HTTPS
  xvfb xauth xdotool imagemagick    # the window tests: a virtual X server (xvfb-run), synthetic clicks and keys, screenshots
  x11-utils                         # xdpyinfo: scripts/demo.sh tells a display that answers from a stale DISPLAY
  zbar-tools                        # zbarimg reads back the barcodes and QR codes the modules write
  libfreetype-dev fonts-dejavu-core # qxfont, and the fonts the build makes with it
  socat                             # the serial tests: pairs of pseudo-terminals standing for serial ports
  python3-cryptography              # the secure channel's host peer: triple DES and RSA with PKCS #1 v1.5
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "bootstrap: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq || true
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
