#!/usr/bin/env python3
"""The QR codes and barcodes the modules write are read back by zbarimg, an
independent decoder: a symbol is only right when zbarimg finds the same text.
symbol_files.wmls writes the images (run through qxtest, whose scratch
folder is kept); this program decodes each and compares.

usage: symbols_test.py QXTEST QXVM STUBS_DIR SYMBOL_FILES.wmls"""
import os, re, shutil, subprocess, sys, tempfile

PAYMENT = ("00020126580014br.gov.bcb.pix0136123e4567-e12b-12d1-a456-4266554400005204000053039865802BR"
           "5913Fulano de Tal6008BRASILIA62070503***63041D3D")
EXPECTED = {  # file: (symbology zbarimg names, text)
    "qr_payment.bmp": ("QR-Code", PAYMENT),
    "qr_version10.bmp": ("QR-Code", PAYMENT),
    "qr_level_h.pbm": ("QR-Code", PAYMENT),
    **{"qr_mask%d.bmp" % m: ("QR-Code", PAYMENT) for m in range(8)},
    "code128.bmp": ("CODE-128", "PAG-2025-000123"),
    "itf.bmp": ("I2/5", "0012345678"),
}


def decode(path):
    """zbarimg's symbols in the picture, as (symbology, text) pairs."""
    run = subprocess.run(["zbarimg", "-q", path], capture_output=True)
    found = []
    for line in run.stdout.decode("latin-1").splitlines():
        kind, _, text = line.partition(":")
        found.append((kind, text))
    return found


def main():
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    qxtest, qxvm, stubs, script = sys.argv[1:]
    for tool in ("zbarimg", "convert"):
        if not shutil.which(tool):
            print("symbols_test: %s is missing (scripts/bootstrap.sh installs it)" % tool)
            return 1
    run = subprocess.run([qxtest, "--keep", "--qxvm", qxvm, "--stubs", stubs, script], capture_output=True, text=True)
    kept = re.findall(r"qxtest: kept (.+)", run.stderr)
    folder = kept[0].strip() if kept else None
    try:
        if run.returncode != 0 or not folder:
            print("symbols_test: the script did not write its symbols:\n" + run.stdout + run.stderr)
            return 1
        failures = []
        for name, want in EXPECTED.items():
            got = decode(os.path.join(folder, name))
            if got != [want]:
                failures.append("%s: zbarimg read %r, expected %r" % (name, got, [want]))
        # White bars on black: the negative of the picture is the plain symbol.
        negative = os.path.join(folder, "code128_negative.png")
        subprocess.run(["convert", os.path.join(folder, "code128_inverse.bmp"), "-negate", negative], check=True)
        if decode(negative) != [("CODE-128", "PAG-2025-000123")]:
            failures.append("code128_inverse.bmp: its negative does not read as the plain symbol")
        if decode(os.path.join(folder, "code128_inverse.bmp")) == [("CODE-128", "PAG-2025-000123")] and \
                open(os.path.join(folder, "code128_inverse.bmp"), "rb").read() == \
                open(os.path.join(folder, "code128.bmp"), "rb").read():
            failures.append("code128_inverse.bmp is the same picture as code128.bmp")
        for f in failures:
            print("symbols_test: FAIL: " + f)
        if failures:
            return 1
        print("symbols_test: ok, %d pictures read back" % (len(EXPECTED) + 1))
        return 0
    finally:
        if folder:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
