#!/usr/bin/env python3
"""The application thread keeps the "C" locale in the window. GTK sets the
process's locale from the environment; under a UTF-8 locale TRE would no
longer take an ISO 8859-1 byte as a character ("café" would not match in
"un café") and strtod and printf would use the locale's separators. The
terminal runs a system package in the window (a virtual X server) under
pt_BR.UTF-8 (compiled into the scratch folder when the locale sources are
installed) or else C.UTF-8, and what it computes must be what the "C" locale
gives.

usage: locale_window_test.py QXVM QXC QXPACK ASSETS_DIR STUBS_DIR APP_SOURCE"""
import glob, os, shutil, subprocess, sys, tempfile

EXPECTED = "regex=5 pow=1,414214 division=3,000000"


def utf8_locale(folder):
    """Environment settings of a UTF-8 locale, preferably one whose decimal
    separator is the comma."""
    if shutil.which("localedef") and os.path.exists("/usr/share/i18n/locales/pt_BR"):
        path = os.path.join(folder, "locales")
        os.makedirs(path)
        made = subprocess.run(["localedef", "-i", "pt_BR", "-f", "UTF-8", os.path.join(path, "pt_BR.UTF-8")],
                              capture_output=True)
        if os.path.isdir(os.path.join(path, "pt_BR.UTF-8")) or made.returncode == 0:
            return {"LOCPATH": path, "LC_ALL": "pt_BR.UTF-8", "LANG": "pt_BR.UTF-8"}
    return {"LC_ALL": "C.UTF-8", "LANG": "C.UTF-8"}


def main():
    if len(sys.argv) != 7:
        print(__doc__, file=sys.stderr)
        return 2
    qxvm, qxc, qxpack, assets, stubs, app = sys.argv[1:]
    if not shutil.which("xvfb-run"):
        print("locale_window_test: xvfb-run is missing (scripts/bootstrap.sh installs it)")
        return 1
    work = tempfile.mkdtemp(prefix="qxvm-locale-")
    try:
        for name in ("config.ini", "skins.lst", "icon.ico"):
            shutil.copy(os.path.join(assets, name), work)
        for stub in glob.glob(os.path.join(stubs, "*.qxtar")):
            shutil.copy(stub, work)
        subprocess.run([qxc, "-o", os.path.join(work, "qxvm.wmlsc"), app], check=True)
        subprocess.run([qxpack, "-o", os.path.join(work, "qxvm.qxtar"), os.path.join(work, "qxvm.wmlsc")], check=True)
        os.remove(os.path.join(work, "qxvm.wmlsc"))

        env = dict(os.environ)
        env.update(utf8_locale(work))
        charmap = subprocess.run(["locale", "charmap"], env=env, capture_output=True, text=True).stdout.strip()
        if charmap != "UTF-8":
            print("locale_window_test: FAIL: %s is not a UTF-8 locale here (charmap %r)" % (env["LC_ALL"], charmap))
            return 1
        try:
            run = subprocess.run(["xvfb-run", "-a", qxvm], cwd=work, env=env, capture_output=True, text=True,
                                 timeout=120)
        except subprocess.TimeoutExpired:
            print("locale_window_test: FAIL: the terminal did not end")
            return 1
        result_file = os.path.join(work, "locale_result.txt")
        if run.returncode != 0 or not os.path.exists(result_file):
            print("locale_window_test: FAIL: status %d, no result\n%s" % (run.returncode, run.stderr))
            return 1
        got = open(result_file, encoding="latin-1").read().strip()
        if got != EXPECTED:
            print("locale_window_test: FAIL under %s: %r, expected %r" % (env["LC_ALL"], got, EXPECTED))
            return 1
        print("locale_window_test: ok under %s: %s" % (env["LC_ALL"], got))
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
