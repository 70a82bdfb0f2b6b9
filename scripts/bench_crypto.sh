#!/usr/bin/env bash
# Benchmarks SHA-1, MD5, CRC-32, AES-128-CBC and triple DES CBC through the
# hash and crypt modules on one megabyte:
# - the modules' natives called with value cells in one process, against
#   OpenSSL's EVP and zlib's crc32 on the same bytes in the same process
#   (libs/crypto/bench/crypto_bench.cpp, CPU time of the thread);
# - `openssl speed -evp -bytes 1048576` (CPU time) for reference;
# - a script (libs/crypto/bench/crypto_bench.wmls under `qxvm -u`, wall clock).
# Writes the section "## Ciphers and digests" of bench/RESULTS.md (the rest is
# left as it is):
#   scripts/bench_crypto.sh
# Environment: RUNS (runs per measure, default 5), BUILD_DIR (release build
# directory, default build-bench).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${RUNS:-5}
build=${BUILD_DIR:-build-bench}
case "$build" in /*) ;; *) build=$root/$build ;; esac

echo "bench: building ($build)" >&2
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQX_BENCH=ON >&2
fi
cmake --build "$build" --target qxvm qxc qx_native_stubs qx_crypto_bench >&2
work=$(mktemp -d /tmp/qx-crypto-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

mkdir "$work/package"
"$build/tools/qxc" -o "$work/package/crypto_bench.wmlsc" libs/crypto/bench/crypto_bench.wmls
(cd "$work/package" && tar --format=v7 -cf ../cryptobench.qxtar crypto_bench.wmlsc)
cp "$build"/stubs/*.qxtar "$work"/
echo "bench: native calls, OpenSSL and zlib" >&2
"$build/libs/crypto/qx_crypto_bench" "$runs" > "$work/native.txt"
echo "bench: scripts" >&2
for r in $(seq "$runs"); do
  (cd "$work" && "$build/qxvm" -u -o "report$r.json" package://cryptobench/crypto_bench.wmlsc >/dev/null)
done
echo "bench: openssl speed" >&2
for alg in sha1 md5 aes-128-cbc des-ede3-cbc; do
  openssl speed -evp "$alg" -bytes 1048576 -seconds 2 2>/dev/null | tail -1 | awk -v a="$alg" '{sub("k$", "", $2); print a, $2 * 1000}'
done > "$work/openssl.txt"

table=$(python3 - "$work" "$runs" <<'PY'
import json, statistics, sys
work, runs = sys.argv[1], int(sys.argv[2])
durations = {}
for r in range(1, runs + 1):
    with open(f"{work}/report{r}.json") as f:
        for package in json.load(f)["testResult"]:
            for name, fn in package["functions"].items():
                if not fn["result"]:
                    sys.exit(f"bench: {name} failed")
                durations.setdefault(name, []).append(fn["duration"])
native = {}
with open(f"{work}/native.txt") as f:
    for line in f:
        name, module_ms, library_ms, megabytes = line.split()
        native[name] = (float(module_ms), float(library_ms), int(megabytes))
speed = {}
with open(f"{work}/openssl.txt") as f:
    for line in f:
        name, rate = line.split()
        speed[name] = float(rate)
def rate(megabytes, ms):
    return megabytes * 1048576 / (ms / 1000) / 1e6
rows = [("SHA-1", "sha1", "sha1x100", 100, "EVP sha1", "sha1"),
        ("MD5", "md5", "md5x100", 100, "EVP md5", "md5"),
        ("CRC-32", "crc32", "crc32x100", 100, "zlib crc32", None),
        ("AES-128-CBC encrypt", "aes128cbc", "aes128cbcx100", 100, "EVP aes-128-cbc", "aes-128-cbc"),
        ("3DES-CBC encrypt", "tdescbc", "tdescbcx10", 10, "EVP des-ede3-cbc", "des-ede3-cbc")]
print("| Operation | Module MB/s | Library | Library MB/s | Module / library | openssl speed MB/s | Script MB/s (wall) |")
print("|---|---:|---|---:|---:|---:|---:|")
for label, key, fn, megabytes, library, speed_key in rows:
    module_ms, library_ms, n = native[key]
    module, lib = rate(n, module_ms), rate(n, library_ms)
    script = rate(megabytes, statistics.median(durations[fn]))
    other = f"{speed[speed_key] / 1e6:.0f}" if speed_key else "-"
    print(f"| {label} | {module:.0f} | {library} | {lib:.0f} | {module / lib:.2f} | {other} | {script:.0f} |")
PY
)

section=$(cat <<EOT
## Ciphers and digests

Produced by \`scripts/bench_crypto.sh\` on $(date -u +%Y-%m-%d), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores.
"Module": the natives of the hash and crypt modules called with value cells in one process
(\`qx_crypto_bench\`): \`update\` with a 1 MB buffer, \`encrypt\` from a 1 MB buffer into another.
"Library": OpenSSL's EVP (default provider) and zlib's crc32 on the same megabyte in the same process.
Both are CPU time of the thread, measured in turn, medians of $runs runs (the machine is shared);
\`openssl speed\` (CPU time, 1 MB blocks) is given for reference. "Script":
\`libs/crypto/bench/crypto_bench.wmls\` under \`qxvm -u\`, the same calls 100 times (10 for triple DES),
from the report's wall-clock durations, so it moves with the machine's load. MB = 10^6 bytes.
Goal: the modules at least 0.8 of the library.

$table

- Digests take the buffer in one update: the module costs what EVP or zlib costs.
- Ciphers read, transform and write pieces of 2048 bytes through memory streams: two copies of each
  piece and one EVP call per piece, with the running vector set before each call and kept after it.
EOT
)
results=bench/RESULTS.md
touch "$results"
awk '/^## Ciphers and digests$/ {skip=1; next} /^## / {skip=0} !skip' "$results" > "$results.tmp"
mv "$results.tmp" "$results"
printf '\n%s\n' "$section" >> "$results"
echo "bench: written to $results" >&2
