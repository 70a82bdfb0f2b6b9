#!/usr/bin/env bash
# Installs a build into a temporary prefix and runs the installed programs as
# a user would: --version of each, qxtest on the installed example (it must
# find qxvm and the stub packages from its own folder), the demo terminal
# `qxvm --init` copies out of the installed files, run headless through the
# control channel (a whole sale), and a new application made by qxnew, its
# tests and its headless run. With MAKE_DEB=1 also makes the Debian package
# (cpack run from another folder must write it into the build folder),
# checks its fields and that its dependencies are installable here, unpacks
# it into a throw-away root and runs the same checks on the programs from
# there. (Installing it for real needs a throw-away machine:
# `apt install ./build/qxvm_*.deb`.)
#   scripts/install_test.sh BUILD_DIR [MAKE_DEB]
set -euo pipefail
build=$(cd "$1" && pwd)
make_deb=${2:-1}
work=$(mktemp -d /tmp/qxvm-install-XXXXXX)
trap 'rm -rf "$work"' EXIT

fail() { echo "install test: $*" >&2; exit 1; }

# The programs run with nothing of this environment but PATH (and the
# sanitizers' settings of a sanitizer build).
clean=(env -i PATH=/usr/bin:/bin)
for v in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
  if [ -n "${!v:-}" ]; then clean+=("$v=${!v}"); fi
done

# Runs the programs under root/bin (with share/ beside it) from a clean PATH.
check_tree() {
  local root=$1
  for p in qxvm qxc qxdis qxpack qxtest qxstubs qxfont qxnew qximglist; do
    [ -x "$root/bin/$p" ] || fail "$root/bin/$p is missing"
    out=$("${clean[@]}" "$root/bin/$p" --version) || fail "$p --version failed"
    [[ $out == "$p (QxVM) "* ]] || fail "$p --version printed: $out"
  done
  [ -d "$root/share/qxvm/stubs" ] || fail "no folder $root/share/qxvm/stubs"
  [ "$(ls "$root"/share/qxvm/stubs | grep -c '\.qxtar$')" = "$(ls "$build"/stubs | grep -c '\.qxtar$')" ] \
    || fail "the stub packages of $build/stubs are not all under $root/share/qxvm/stubs"
  [ -f "$root/share/doc/qxvm/README.md" ] || fail "README.md not installed"
  [ -f "$root/share/qxvm/fonts/FG00" ] || fail "the display font FG00 is not under $root/share/qxvm/fonts"
  for f in packages/qxvm.qxtar packages/demo.qxtar skin/config.ini skin/skins.lst skin/icon.ico skin/logo.bmp; do
    [ -f "$root/share/qxvm/$f" ] || fail "$root/share/qxvm/$f is not installed"
  done
  local run
  run=$(mktemp -d "$work/run-XXXXXX")
  cp -r "$root/share/doc/qxvm/example/cart" "$run/"
  out=$(cd "$run" && "${clean[@]}" TMPDIR="$work" "$root/bin/qxtest" --junit report.xml cart) \
    || fail "qxtest on the installed example failed: $out"
  [ "$(tail -n 1 <<<"$out")" = "2 passed, 0 failed" ] || fail "qxtest printed: $out"
  grep -q '<testsuite name="package://cart/cart.wmlsc" tests="2" failures="0" errors="0"' "$run/report.xml" \
    || fail "unexpected JUnit report: $(cat "$run/report.xml")"

  # The demo, from the installed files only: a terminal folder, then a sale
  # driven headless through the control channel.
  out=$(cd "$run" && "${clean[@]}" "$root/bin/qxvm" --init shop) || fail "qxvm --init failed: $out"
  out=$(cd "$run/shop" && "${clean[@]}" "$root/bin/qxvm" --control <<'EOF'
{"op":"wait","text":"ENTER Menu","timeout_ms":20000}
{"op":"keys","keys":["F1"],"settle_ms":200}
{"op":"keys","keys":["1","9","9","0","Return"],"settle_ms":200}
{"op":"keys","keys":["4","1","1","1","1","1","1","1","1","1","1","1","1","1","1","1","Return"],"settle_ms":200}
{"op":"wait","text":"Voucher","timeout_ms":10000}
{"op":"keys","keys":["2","Return"],"settle_ms":200}
{"op":"wait","text":"ENTER Sim","timeout_ms":10000}
{"op":"keys","keys":["Return"]}
{"op":"wait","text":"ENTER Continua","timeout_ms":10000}
{"op":"quit"}
EOF
) || fail "the installed demo did not run: $out"
  grep -q '"   VENDA APROVADA    "' <<<"$out" || fail "the installed demo approved no sale: $out"
  [ "$(tail -n 1 <<<"$out")" = '{"ok":true,"exit":0}' ] || fail "the installed demo did not quit: $out"

  # A new application from the installed files: its tests and its headless run.
  out=$(cd "$run" && "${clean[@]}" "$root/bin/qxnew" tip) || fail "qxnew failed: $out"
  grep -q "'$root/bin/qxvm'" "$run/tip/run.sh" || fail "run.sh does not run the installed qxvm"
  out=$(cd "$run/tip" && "${clean[@]}" TMPDIR="$work" "$root/bin/qxtest" tests) \
    || fail "the new application's tests failed: $out"
  [ "$(tail -n 1 <<<"$out")" = "5 passed, 0 failed" ] || fail "qxtest on the new application printed: $out"
  out=$(cd "$run/tip" && "${clean[@]}" ./run.sh --control <<'EOF'
{"op":"wait","text":"Count: 0","timeout_ms":20000}
{"op":"keys","keys":["Return","Return","Return"],"settle_ms":200}
{"op":"quit"}
EOF
) || fail "the new application did not run: $out"
  grep -q '"Count: 3             "' <<<"$out" || fail "the new application did not count: $out"
}

cmake --install "$build" --prefix "$work/prefix" >/dev/null
check_tree "$work/prefix"
echo "installed programs run from $work/prefix"

[ "$make_deb" = 1 ] || exit 0
command -v dpkg-deb >/dev/null || { echo "dpkg-deb not found: .deb not checked"; exit 0; }
# cpack writes into the build folder, wherever it runs: nothing lands in the
# folder it runs in (the source tree, as the README runs it).
rm -f "$build"/qxvm_*.deb
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" >/dev/null) || fail "cpack failed"
[ -z "$(ls "$work" | grep -e '\.deb$' -e _CPack_Packages)" ] || fail "cpack wrote into the folder it ran in"
mkdir "$work/deb"
mv "$build"/qxvm_*.deb "$work/deb/" || fail "cpack wrote no .deb into the build folder"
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
