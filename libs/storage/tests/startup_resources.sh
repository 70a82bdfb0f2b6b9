#!/bin/sh
# Start-up with packages as resources: a folder holding p.qxtar and p.qxz is
# turned into "$RST" and R files, and the package then runs from them.
# usage: startup_resources.sh QXVM QXC QXPACK
set -eu
qxvm=$1 qxc=$2 qxpack=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
cat > a.wmls <<'WMLS'
extern function testRunsFromResources() {
  return true;
}
WMLS
"$qxc" -o a.wmlsc a.wmls
"$qxpack" -o p.qxtar a.wmlsc
cp p.qxtar p.qxz
rm a.wmls a.wmlsc
out=$("$qxvm" -u package://p/a.wmlsc)
echo "$out"
echo "$out" | grep -q '"status":[[:space:]]*"SUCCESS"' || { echo "the test function did not run" >&2; exit 1; }
echo "$out" | grep -q '"result":[[:space:]]*true' || { echo "the test function failed" >&2; exit 1; }
[ ! -e p.qxtar ] && [ ! -e p.qxz ] || { echo "package files left in place" >&2; exit 1; }
[ -s '$RST' ] && [ -e R000 ] && [ -e R001 ] || { echo "no resources made" >&2; ls -la >&2; exit 1; }
# A second start finds everything in the resources.
out=$("$qxvm" -u package://p/a.wmlsc)
echo "$out" | grep -q '"result":[[:space:]]*true' || { echo "second start failed" >&2; exit 1; }
[ ! -e R002 ] || { echo "resources made twice" >&2; exit 1; }
echo ok
