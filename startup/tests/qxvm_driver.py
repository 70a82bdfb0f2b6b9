"""Shared helpers of the tests that run qxvm with its display live: a
scratch working directory with config.ini and a compiled system package,
and a small PNG reader (8-bit RGB/RGBA, not interlaced, as cairo and
gdk-pixbuf write them)."""
import os
import shutil
import struct
import subprocess
import tempfile
import zlib


def make_workdir(qxc, qxpack, config, app_source, app_text=None):
    """A scratch folder holding config.ini and qxvm.qxtar built from the
    source file (or from app_text when given)."""
    work = tempfile.mkdtemp(prefix="qxvm-headless-")
    shutil.copy(config, os.path.join(work, "config.ini"))
    source = app_source
    if app_text is not None:
        source = os.path.join(work, "qxvm.wmls")
        with open(source, "w") as f:
            f.write(app_text)
    module = os.path.join(work, "qxvm.wmlsc")
    subprocess.run([qxc, "-o", module, source], check=True)
    subprocess.run([qxpack, "-o", os.path.join(work, "qxvm.qxtar"), module], check=True)
    os.remove(module)
    if app_text is not None:
        os.remove(source)
    return work


def read_png(path):
    """(width, height, rows) where rows[y][x] is an (r, g, b) tuple."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG file"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (2, 6) and interlace == 0, header
    bpp = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev, at = [], bytearray(stride), 0
    for _ in range(height):
        kind = raw[at]
        line = bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 0xFF
        rows.append([tuple(line[x * bpp:x * bpp + 3]) for x in range(width)])
        prev = line
    return width, height, rows
