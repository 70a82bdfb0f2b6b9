#!/usr/bin/env python3
"""The hash, crypt and big-integer modules against outside peers.

Python writes random data and keys; a WMLScript package written here feeds
them through the modules (from terminal files, as streams and as buffers)
and writes what comes out back to files. Python then checks it:
- SHA-1, MD5 and CRC-32 digests against hashlib and zlib;
- DES, triple DES and AES cipher texts (ECB and CBC, several pieces of 2048
  bytes, a zero-padded tail) against `openssl enc -nopad`, and the
  deciphered texts against the data;
- RSA cipher texts: PKCS #1 v1.5 ones are deciphered by the
  openssl command with the private keys (the built-in "test" key's
  private half is the fixture rsa_test_key.pem), and every cipher text has
  exactly the modulus's length;
- big-integer operators against Python's integers.

usage: peers_test.py --qxtest QXTEST --qxvm QXVM --stubs STUBS_DIR
"""
import argparse
import hashlib
import os
import random
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts", "tests"))
import qxtestkit  # noqa: E402


HERE = os.path.dirname(os.path.abspath(__file__))
DATA_LENGTH = 5003  # pieces of 2048, 2048 and 907 (padded to 912 or 912)

# name, module call creating the crypto, openssl cipher, key, iv, block size
CIPHERS = [
    ("des_ecb", "Des#des(1, 1, K, V)", "des-ecb", "0123456789abcdef", None, 8),
    ("des_cbc", "Des#des(1, 2, K, V)", "des-cbc", "0123456789abcdef", "1234567890abcdef", 8),
    ("tdes_cbc", "Des#des(2, 2, K, V)", "des-ede3-cbc", "0123456789abcdef23456789abcdef01456789abcdef0123",
     "fedcba9876543210", 8),
    # A 16-byte key is K1 K2 K1.
    ("tdes2_ecb", "Des#des(2, 1, K, V)", "des-ede3-ecb", "0123456789abcdef23456789abcdef01", None, 8),
    ("aes128_cbc", "Aes#aes(2, K, V)", "aes-128-cbc", "2b7e151628aed2a6abf7158809cf4f3c",
     "000102030405060708090a0b0c0d0e0f", 16),
    ("aes192_ecb", "Aes#aes(1, K, V)", "aes-192-ecb", "000102030405060708090a0b0c0d0e0f1011121314151617", None, 16),
    ("aes256_cbc", "Aes#aes(2, K, V)", "aes-256-cbc",
     "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", 16),
]

RSA_MESSAGES = 12

HEADER = r'''
// Written by peers_test.py: feeds Python's data through the modules and
// writes the results to files for Python to check.
use url H "package://libs#sec#hash/hash.wmlsc";
use url Crc "package://libs#sec#hash/crc.wmlsc";
use url Md5 "package://libs#sec#hash/md5.wmlsc";
use url Sha "package://libs#sec#hash/sha.wmlsc";
use url C "package://libs#sec#crypt/crypt.wmlsc";
use url Des "package://libs#sec#crypt/des.wmlsc";
use url Aes "package://libs#sec#crypt/aes.wmlsc";
use url Rsa "package://libs#sec#crypt/rsa.wmlsc";
use url B "package://vm#math/bigint.wmlsc";
use url S "package://vm#stream/stream.wmlsc";
use url F "package://vm#stream/file.wmlsc";
use url D "package://vm#stream/data.wmlsc";

function readAll(name) {
  var f = F#create(name, 128);
  var n = S#available(f);
  var b = Buffer.create(n);
  var at = 0;
  while (at < n) {
    var got = S#read(f, b, at, n - at);
    if (got <= 0) break;
    at += got;
  }
  return b;
}

function writeBuffer(name, b) {
  F#erase(name, 128);
  var f = F#create(name, 129);
  var n = Buffer.getSize(b);
  if (n == 0) return true;
  return S#write(f, b, 0, n) == n;
}

function writeText(name, t) {
  F#erase(name, 128);
  var f = F#create(name, 129);
  return D#writeString(f, t) == String.length(t);
}

function h(v) { return B#encode(v, 1); }
function big(t) { return B#decode(t, 1); }
'''


def hex_literal(data):
    return '"0x%s"' % data.hex()


def script_text(cases):
    out = [HEADER]
    out.append('''
extern function testDigests() {
  var ok = true;
  var s = Sha#create();
  ok = H#update(s, F#create("data.bin", 128), %(n)d) && ok;
  ok = writeBuffer("sha1.out", H#digest(s)) && ok;
  var m = Md5#create();
  ok = H#update(m, readAll("data.bin"), %(n)d) && ok;
  ok = writeBuffer("md5.out", H#digest(m)) && ok;
  var c = Crc#create(0);
  var f = F#create("data.bin", 128);
  ok = H#update(c, f, 1000) && H#update(c, f, %(rest)d) && ok;
  ok = writeBuffer("crc.out", H#digest(c)) && ok;
  return ok;
}
''' % {"n": DATA_LENGTH, "rest": DATA_LENGTH - 1000})
    out.append("extern function testCiphers() {\n  var ok = true, K, V, c, out, back;\n"
               '  var data = readAll("data.bin");')
    for name, create, _, key, iv, _ in CIPHERS:
        out.append("  K = Buffer.create(%s);" % hex_literal(bytes.fromhex(key)))
        out.append("  V = %s;" % ("Buffer.create(%s)" % hex_literal(bytes.fromhex(iv)) if iv else "invalid"))
        out.append("  c = %s;" % create)
        out.append("  out = Buffer.create(0);")
        out.append("  ok = C#encrypt(c, data, out, %d) && ok;" % DATA_LENGTH)
        out.append('  ok = writeBuffer("%s.out", out) && ok;' % name)
        out.append("  C#reset(c);")
        out.append("  back = Buffer.create(0);")
        out.append("  ok = C#decrypt(c, out, back, Buffer.getSize(out)) && ok;")
        out.append('  ok = writeBuffer("%s.back", back) && ok;' % name)
    out.append("  return ok;\n}")
    out.append("extern function testRsa() {\n  var ok = true, out;")
    out.append('  var msg = readAll("msg.bin");')
    out.append('  var builtin = Rsa#builtin("test", 2);')
    out.append('  var created = Rsa#create(readAll("n.bin"), big("010001"), 2);')
    out.append('  var plain = Rsa#create(readAll("n.bin"), B#create(1), 0);')
    for i in range(RSA_MESSAGES):
        out.append("  out = Buffer.create(0);")
        out.append("  ok = C#encrypt(builtin, S#create(invalid, msg, 0), out, %d) && ok;" % (10 + i))
        out.append('  ok = writeBuffer("rsa_builtin_%d.out", out) && ok;' % i)
        out.append("  out = Buffer.create(0);")
        out.append("  ok = C#encrypt(created, msg, out, %d) && ok;" % (50 + i))
        out.append('  ok = writeBuffer("rsa_created_%d.out", out) && ok;' % i)
    out.append("  out = Buffer.create(0);")
    out.append("  ok = C#encrypt(plain, msg, out, 3) && ok;")
    out.append('  ok = writeBuffer("rsa_plain.out", out) && ok;')
    out.append("  return ok;\n}")
    out.append('extern function testBigInts() {\n  var t = "", a, b;')
    for a, b, shift in cases:
        out.append('  a = big("%s"); b = big("%s");' % (a, b))
        out.append('  t += h(a + b) + " " + h(a - b) + " " + h(a * b) + " " + h(a div b) + " " + h(a %% b) + " " + '
                   'h(a << %d) + " " + h(a >> %d) + " " + (a < b) + " " + (a == b) + " " + (a > b) + " " + '
                   'B#size(a) + "\\n";' % (shift, shift))
    out.append('  return writeText("bigint.out", t);\n}')
    return "\n".join(out) + "\n"


def text(v):
    digits = "%X" % abs(v)
    if len(digits) % 2:
        digits = "0" + digits
    return ("-" if v < 0 else "") + digits


def sign(v):
    return -1 if v < 0 else 1


def bigint_cases(rnd):
    cases = []
    for _ in range(60):
        a = rnd.getrandbits(rnd.choice([8, 16, 40, 64, 200, 700])) * rnd.choice([1, -1])
        b = (rnd.getrandbits(rnd.choice([8, 16, 33, 64, 150, 400])) or 3) * rnd.choice([1, -1])
        cases.append((a, b, rnd.choice([0, 1, 9, 16, 31, 77])))
    return cases


def bigint_expected(a, b, shift):
    q = abs(a) // abs(b) * sign(a) * sign(b)
    r = abs(a) % abs(b) * sign(b)
    flag = lambda x: "true" if x else "false"
    return " ".join([text(a + b), text(a - b), text(a * b), text(q), text(r), text(abs(a) << shift),
                     text(abs(a) >> shift), flag(a < b), flag(a == b), flag(a > b), str(abs(a).bit_length())])


def openssl_enc(cipher, key, iv, data):
    command = ["openssl", "enc", "-" + cipher, "-K", key, "-nopad"]
    if iv:
        command += ["-iv", iv]
    if cipher.startswith("des-") and not cipher.startswith("des-ede3"):
        command += ["-provider", "legacy", "-provider", "default"]
    return subprocess.run(command, input=data, capture_output=True, check=True).stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    qxtestkit.qxtest_arguments(parser)
    args = parser.parse_args()

    rnd = random.Random(2026)
    data = bytes(rnd.getrandbits(8) for _ in range(DATA_LENGTH))
    message = bytes(rnd.getrandbits(8) for _ in range(64))
    cases = bigint_cases(rnd)

    work = tempfile.mkdtemp(prefix="qx-crypto-peers-")
    run = None
    try:
        test_key = os.path.join(HERE, "rsa_test_key.pem")
        created_key = os.path.join(work, "created.pem")
        subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                        "-out", created_key], check=True, capture_output=True)
        shown_modulus = subprocess.run(["openssl", "rsa", "-in", created_key, "-noout", "-modulus"],
                                       check=True, capture_output=True, text=True).stdout
        modulus = int(shown_modulus.strip().split("=", 1)[1], 16)
        package = os.path.join(work, "peers")
        os.mkdir(package)
        for name, content in (("data.bin", data), ("msg.bin", message), ("n.bin", modulus.to_bytes(256, "big"))):
            with open(os.path.join(package, name), "wb") as f:
                f.write(content)
        with open(os.path.join(package, "peers.wmls"), "w", encoding="utf-8") as f:
            f.write(script_text([(text(a), text(b), s) for a, b, s in cases]))

        run = qxtestkit.KeptRun(args, package)
        if not run.ok:
            return 1

        def result(name):
            return qxtestkit.read_bytes(run.path(name))

        problems = []

        def shown(v):
            return v[:48].hex() + ("..." if len(v) > 48 else "") if isinstance(v, bytes) else v

        def expect(what, got, want):
            if got != want:
                problems.append("%s: %s, expected %s" % (what, shown(got), shown(want)))

        expect("sha1", result("sha1.out"), hashlib.sha1(data).digest())
        expect("md5", result("md5.out"), hashlib.md5(data).digest())
        expect("crc32", result("crc.out"), zlib.crc32(data).to_bytes(4, "little"))

        for name, _, cipher, key, iv, block in CIPHERS:
            padded = data + bytes(-len(data) % block)
            # openssl extends a short triple DES key with zeros: give it K1 K2 K1 whole.
            whole = key + key[:16] if cipher.startswith("des-ede3") and len(key) == 32 else key
            expect(name, result(name + ".out"), openssl_enc(cipher, whole, iv, padded))
            expect(name + " deciphered", result(name + ".back"), padded)

        for i in range(RSA_MESSAGES):
            for which, key, size, length in (("builtin", test_key, 128, 10 + i), ("created", created_key, 256, 50 + i)):
                cipher_text = result("rsa_%s_%d.out" % (which, i))
                expect("rsa %s %d length" % (which, i), len(cipher_text), size)
                deciphered = subprocess.run(["openssl", "pkeyutl", "-decrypt", "-inkey", key,
                                             "-pkeyopt", "rsa_padding_mode:pkcs1"],
                                            input=cipher_text, capture_output=True)
                if deciphered.returncode != 0:
                    problems.append("rsa %s %d: openssl could not decipher it (%s)"
                                    % (which, i, deciphered.stderr.decode(errors="replace").strip()))
                    continue
                plain = deciphered.stdout
                expect("rsa %s %d" % (which, i), plain, message[:length])
        # Exponent 1 without padding: the message itself, right-aligned in 256 bytes.
        expect("rsa leading zeros kept", result("rsa_plain.out"), message[:3].rjust(256, b"\0"))

        lines = result("bigint.out").decode("ascii").splitlines()
        expect("bigint lines", len(lines), len(cases))
        for (a, b, shift), line in zip(cases, lines):
            expect("bigint %s %s" % (text(a), text(b)), line, bigint_expected(a, b, shift))

        return qxtestkit.report_problems(
            problems, "digests, ciphers, RSA and big integers agree with hashlib, zlib, openssl and Python")
    finally:
        qxtestkit.remove_scratch(work, run)


if __name__ == "__main__":
    sys.exit(main())
