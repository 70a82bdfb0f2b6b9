#!/usr/bin/env python3
"""PC1 written a second time, apart from the terminal's code, from the
cipher's description: it prints the vectors security/tests/pc1_test.cpp
expects.

    security/tests/pc1_reference.py

All arithmetic is on unsigned 16-bit values; A and C run on across bytes.
"""


def pc1(data: bytes, key: bytes, encrypting: bool) -> bytes:
    k = bytearray(key[:16].ljust(16, b"\0"))
    a = c = 0
    out = bytearray()
    for byte in data:
        prev = inter = 0
        for i in range(8):
            w = ((k[2 * i] << 8) | k[2 * i + 1]) ^ prev
            a = (a + i) & 0xFFFF
            a = (w * 0x015A + a * 0x4E35 + c) & 0xFFFF
            c = (w * 0x015A) & 0xFFFF
            w = (w * 0x4E35 + 1) & 0xFFFF
            prev = w
            inter = inter ^ w ^ a
        o = byte ^ ((inter ^ (inter >> 8)) & 0xFF)
        out.append(o)
        plain = byte if encrypting else o
        for j in range(16):
            k[j] ^= plain
    return bytes(out)


CASES = [
    (b"0123456789abcdef", b"Hello, PC1!"),
    (b"\x00" * 16, b"\x00" * 16),
    (b"key" + b"\0" * 13, b"abc"),
    (bytes(range(16)), bytes(range(255, -1, -1))[:40]),
]

if __name__ == "__main__":
    for key, plain in CASES:
        cipher = pc1(plain, key, True)
        assert pc1(cipher, key, False) == plain
        print(key.hex(), plain.hex(), cipher.hex())
