"""scripts/demo.sh as a first-time user runs it on a machine without a
display or a terminal (CI): it says what it does before and while it
builds, then drives one sale through the control channel and prints each
screen, the log and the receipt; with --touch, the touch terminal's
signature and then its online flows as pictures. The script runs in a copy of the project's
scripts with stand-ins for the package check and for cmake (the build
itself is this build's: its programs and packages are copied in), so
nothing of the real build folder changes. Run by CTest:

    demo_script_test.py SOURCE BUILD
"""
import os
import shutil
import stat
import subprocess
import sys
import tempfile

SOURCE, BUILD = (os.path.abspath(a) for a in sys.argv[1:3])
failures = []


def check(what, condition, detail=""):
    if not condition:
        failures.append(what)
        print(f"FAIL {what}: {detail}", flush=True)


def write_script(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


def main():
    tree = tempfile.mkdtemp(prefix="qx-demo-script-")
    try:
        os.makedirs(os.path.join(tree, "scripts"))
        shutil.copy(os.path.join(SOURCE, "scripts", "demo.sh"), os.path.join(tree, "scripts", "demo.sh"))
        write_script(os.path.join(tree, "scripts", "bootstrap.sh"), "#!/bin/sh\necho 'bootstrap: nothing missing'\n")
        # cmake: configuring says nothing, building prints ninja's progress lines.
        tools = os.path.join(tree, "tools-on-path")
        os.makedirs(tools)
        write_script(os.path.join(tools, "cmake"), "#!/bin/sh\n"
                     "if [ \"$1\" = --build ]; then echo '[1/2] Building CXX object startup/main.cpp.o'; "
                     "echo '[2/2] Linking CXX executable qxvm'; fi\n")
        build = os.path.join(tree, "build")
        os.makedirs(os.path.join(build, "apps"))
        shutil.copy(os.path.join(BUILD, "qxvm"), build)
        for name in ("qxvm.qxtar", "demo.qxtar", "touch.qxtar"):
            shutil.copy(os.path.join(BUILD, "apps", name), os.path.join(build, "apps"))
        shutil.copytree(os.path.join(BUILD, "stubs"), os.path.join(build, "stubs"))
        os.makedirs(os.path.join(build, "assets"))
        for name in ("config.ini", "config-touch.ini", "skins.lst", "icon.ico", "logo.bmp"):
            shutil.copy(os.path.join(BUILD, "assets", name), os.path.join(build, "assets"))
        shutil.copytree(os.path.join(BUILD, "fonts"), os.path.join(build, "fonts"))
        # The online part: the host simulator, the driver, the simulated cards.
        for path in ("apps/host/host.py", "apps/demo/tests/online_test.py", "apps/touch/tests/online_test.py",
                     "scripts/tests/qxtestkit.py"):
            os.makedirs(os.path.dirname(os.path.join(tree, path)), exist_ok=True)
            shutil.copy(os.path.join(SOURCE, path), os.path.join(tree, path))
        for sim in ("CHIP", "MAG"):
            shutil.copytree(os.path.join(SOURCE, "apps", "demo", sim), os.path.join(tree, "apps", "demo", sim))

        env = dict(os.environ, PATH=tools + os.pathsep + os.environ.get("PATH", ""))
        env.pop("DISPLAY", None)
        r = subprocess.run([os.path.join(tree, "scripts", "demo.sh")], env=env, stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, timeout=240)
        out = r.stdout
        check("demo.sh succeeds", r.returncode == 0, r.stdout + r.stderr)
        steps = ["demo: checking the Debian packages", "demo: configuring the build in build/",
                 "demo: building qxvm, the packages, the skins and the fonts", "[1/2] Building CXX object",
                 "[2/2] Linking CXX executable qxvm", "demo: built",
                 "demo: no display and no terminal: one sale driven through the control channel"]
        at = [out.find(s) for s in steps]
        check("it says each step before it runs it, and the build's progress shows",
              all(i >= 0 for i in at) and at == sorted(at), out[:2000])
        for screen in ["|   VENDA APROVADA    | <", "|  NÚMERO DO CARTÃO   | <", "|ENTER Sim  CANCEL Nao|",
                       "The last receipt (RECIBO.IMP"]:
            check(f"the headless sale shows {screen!r}", screen in out, out[-3000:])
        for screen in ["demo: online: the host simulator", "|   VENDA APROVADA    |", "VIA CLIENTE",
                       "|Codigo 51            |", "|Estorno pendente     |", "|Totais conferem      |",
                       "online_test: ok"]:
            check(f"the online part shows {screen!r}", screen in out, out[-3000:])
        log = os.path.join(build, "demo", "$LG$")
        text = open(log, "rb").read().decode("latin-1") if os.path.exists(log) else ""
        check("the demo's quit logs no error", "Log DESATIVADO" in text and "Error" not in text, text[-1500:])

        # --touch: the signature demo, then the touch terminal online with
        # its screens as pictures.
        r = subprocess.run([os.path.join(tree, "scripts", "demo.sh"), "--touch"], env=env, stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, timeout=300)
        out = r.stdout
        check("demo.sh --touch succeeds", r.returncode == 0, r.stdout + r.stderr)
        online = os.path.join(build, "demo-touch", "online")
        for line in ["demo: the payment screen: payment.png", "assinatura: ",
                     "demo: online: the host simulator", online + "/approved.png: VENDA APROVADA",
                     online + "/settled.png: FECHAMENTO", "touch online_test: ok"]:
            check(f"demo.sh --touch says {line!r}", line in out, out[-3000:])
        for name in ("approved.png", "strip.png", "cancelled.png", "report.png", "hostdown.png"):
            path = os.path.join(online, name)
            with open(path, "rb") if os.path.exists(path) else open(os.devnull, "rb") as f:
                check(f"demo.sh --touch wrote the picture {name}", f.read(8) == b"\x89PNG\r\n\x1a\n")
        with open(os.path.join(SOURCE, "scripts", "bootstrap.sh")) as f:
            check("bootstrap.sh installs xdpyinfo, which demo.sh uses", "x11-utils" in f.read())
    finally:
        shutil.rmtree(tree, ignore_errors=True)
    if failures:
        print(f"demo_script_test: {len(failures)} failure(s)")
        return 1
    print("demo_script_test: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
