#!/usr/bin/env python3
"""Builds secure flash packages for the tests (Python standard library; openssl for keys, certificates
and signatures).

  make_flash_package.py pki DIR
      a root certificate (DIR/ca.pem, the one a processor description trusts), an intermediate and a
      signer certificate with its key (DIR/intermediate.pem, DIR/signer.pem, DIR/signer.key)
  make_flash_package.py package OUT --pki DIR [--name NAME] [--version TEXT] [--payload-size N]
                        [--targets N] [--instructions N] [--crlf] [--unsigned]
      a package whose signature block signs every byte after it with the signer's key and carries the
      signer's and the intermediate's certificates

Layout: the signature block (begin marker, base64 of the RSA SHA-256 signature, end marker,
certificates), then the 160-byte header ("QVIMAGE", version 1.1, device GUID, flags, version text,
name), a 1024-byte sub-target block, the target count and GUIDs, the instruction length and bytes,
and the payload (deterministic bytes).
"""
import argparse
import base64
import hashlib
import os
import struct
import subprocess
import sys
import tempfile

BEGIN = b"--=</Begin QV Signed File Fingerprint\\>=--"
END = b"--=</End QV Signed File Fingerprint\\>=--"


def openssl(*args, data=None):
    return subprocess.run(["openssl", *args], input=data, check=True, capture_output=True).stdout


def make_pki(folder):
    os.makedirs(folder, exist_ok=True)
    p = lambda name: os.path.join(folder, name)
    ext = p("ext.cnf")
    with open(ext, "w") as f:
        f.write("[ca]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
                "[leaf]\nbasicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", p("ca.key"), "-out", p("ca.pem"),
            "-subj", "/O=Widget Works/CN=Widget Flash Root", "-days", "3650",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    for name, issuer, section, cn in (("intermediate", "ca", "ca", "Widget Flash Intermediate"),
                                      ("signer", "intermediate", "leaf", "Widget Flash Signer")):
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", p(name + ".key"), "-out", p(name + ".csr"),
                "-subj", "/O=Widget Works/CN=" + cn)
        openssl("x509", "-req", "-in", p(name + ".csr"), "-CA", p(issuer + ".pem"), "-CAkey", p(issuer + ".key"),
                "-CAcreateserial", "-out", p(name + ".pem"), "-days", "3650", "-extfile", ext,
                "-extensions", section)


def payload_bytes(size):
    out = bytearray()
    counter = 0
    while len(out) < size:
        out += hashlib.sha256(b"payload" + counter.to_bytes(8, "little")).digest()
        counter += 1
    return bytes(out[:size])


def package_body(name, version, targets, instructions, payload_size):
    header = bytearray(160)
    header[0:8] = b"QVIMAGE\0"
    header[8], header[9] = 1, 1
    header[12:28] = bytes(range(0x40, 0x50))
    struct.pack_into("<I", header, 28, 1)
    v = version.encode()[:31]
    header[64:64 + len(v)] = v
    n = name.encode()[:63]
    header[96:96 + len(n)] = n
    body = bytes(header) + bytes(1024) + struct.pack("<I", targets)
    for t in range(targets):
        body += bytes([t + 1]) + bytes(range(15))
    body += struct.pack("<I", instructions) + bytes([0x11]) * instructions
    return body + payload_bytes(payload_size)


def sign(body, pki, crlf):
    eol = b"\r\n" if crlf else b"\n"
    with tempfile.NamedTemporaryFile() as f:
        f.write(body)
        f.flush()
        signature = openssl("dgst", "-sha256", "-sign", os.path.join(pki, "signer.key"), f.name)
    encoded = base64.b64encode(signature)
    lines = [encoded[i:i + 64] for i in range(0, len(encoded), 64)]
    block = BEGIN + eol + eol.join(lines) + eol + END + eol
    for name in ("signer.pem", "intermediate.pem"):
        with open(os.path.join(pki, name), "rb") as f:
            pem = f.read().replace(b"\r\n", b"\n")
        block += pem.replace(b"\n", eol)
    return block + body


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="what", required=True)
    p = sub.add_parser("pki")
    p.add_argument("folder")
    k = sub.add_parser("package")
    k.add_argument("out")
    k.add_argument("--pki")
    k.add_argument("--name", default="Widget controller")
    k.add_argument("--version", default="2.10")
    k.add_argument("--payload-size", type=int, default=4096)
    k.add_argument("--targets", type=int, default=1)
    k.add_argument("--instructions", type=int, default=16)
    k.add_argument("--crlf", action="store_true")
    k.add_argument("--unsigned", action="store_true")
    a = parser.parse_args()
    if a.what == "pki":
        make_pki(a.folder)
        return 0
    body = package_body(a.name, a.version, a.targets, a.instructions, a.payload_size)
    if not a.unsigned:
        if not a.pki:
            parser.error("--pki is needed for a signed package")
        body = sign(body, a.pki, a.crlf)
    with open(a.out, "wb") as f:
        f.write(body)
    return 0


if __name__ == "__main__":
    sys.exit(main())
