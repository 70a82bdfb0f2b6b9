#!/usr/bin/env bash
# Installs a build into a temporary prefix and runs the installed programs as
# a user would: --version of each, and qxtest on the installed example (it
# must find qxvm and the stub packages from its own folder). With MAKE_DEB=1
# also makes the Debian package, checks its fields and that its dependencies
# are installable here, unpacks it into a throw-away root and runs the same
# checks on the programs from there. (Installing it for real needs a
# throw-away machine: `apt install ./qxvm_*.deb`.)
#   scripts/install_test.sh BUILD_DIR [MAKE_DEB]
set -euo pipefail
build=$(cd "$1" && pwd)
make_deb=${2:-1}
work=$(mktemp -d /tmp/qxvm-install-XXXXXX)
trap 'rm -rf "$work"' EXIT

fail() { echo "install test: $*" >&2; exit 1; }

# Runs the programs under root/bin (with share/ beside it) from a clean PATH.
check_tree() {
  local root=$1
  for p in qxvm qxc qxdis qxpack qxtest qxstubs qxfont; do
    [ -x "$root/bin/$p" ] || fail "$root/bin/$p is missing"
    out=$(env -i PATH=/usr/bin:/bin "$root/bin/$p" --version) || fail "$p --version failed"
    [[ $out == "$p (QxVM) "* ]] || fail "$p --version printed: $out"
  done
  [ -d "$root/share/qxvm/stubs" ] || fail "no folder $root/share/qxvm/stubs"
  [ "$(ls "$root"/share/qxvm/stubs | grep -c '\.qxtar$')" = "$(ls "$build"/stubs | grep -c '\.qxtar$')" ] \
    || fail "the stub packages of $build/stubs are not all under $root/share/qxvm/stubs"
  [ -f "$root/share/doc/qxvm/README.md" ] || fail "README.md not installed"
  [ -f "$root/share/qxvm/fonts/FG00" ] || fail "the display font FG00 is not under $root/share/qxvm/fonts"
  local run
  run=$(mktemp -d "$work/run-XXXXXX")
  cp -r "$root/share/doc/qxvm/example/cart" "$run/"
  out=$(cd "$run" && env -i PATH=/usr/bin:/bin TMPDIR="$work" "$root/bin/qxtest" --junit report.xml cart) \
    || fail "qxtest on the installed example failed: $out"
  [ "$(tail -n 1 <<<"$out")" = "2 passed, 0 failed" ] || fail "qxtest printed: $out"
  grep -q '<testsuite name="package://cart/cart.wmlsc" tests="2" failures="0" errors="0"' "$run/report.xml" \
    || fail "unexpected JUnit report: $(cat "$run/report.xml")"
}

cmake --install "$build" --prefix "$work/prefix" >/dev/null
check_tree "$work/prefix"
echo "installed programs run from $work/prefix"

[ "$make_deb" = 1 ] || exit 0
command -v dpkg-deb >/dev/null || { echo "dpkg-deb not found: .deb not checked"; exit 0; }
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" >/dev/null) || fail "cpack failed"
deb=$(ls "$work"/deb/qxvm_*.deb)
[ "$(dpkg-deb -f "$deb" Package)" = qxvm ] || fail "package name is not qxvm"
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libc6* ]] || fail "no library dependencies in the package: '$depends'"
# apt must be able to install it here (simulated: nothing on this machine changes).
if command -v apt-get >/dev/null; then
  apt-get install -s "$deb" >"$work/apt.log" 2>&1 || fail "apt-get install -s refuses the package: $(tail -n 3 "$work/apt.log")"
fi
# Every dependency is satisfied on this Debian system.
for dep in $(tr ',' '\n' <<<"$depends" | sed 's/(.*//; s/|.*//; s/ //g'); do
  dpkg -s "$dep" >/dev/null 2>&1 || fail "dependency $dep is not installed on this system"
done
dpkg-deb -x "$deb" "$work/root"
check_tree "$work/root/usr"
echo "$(basename "$deb") unpacks and runs"
