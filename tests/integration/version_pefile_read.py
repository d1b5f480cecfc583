#!/usr/bin/python3
"""Prints, as one JSON object, what Debian's python3-pefile reads of each PE file named on the command
line: {"FILE": {"fixed_file": "a.b.c.d" | null, "fixed_product": ..., "translation": [lang, cp] | null,
"tables": {"040904B0": {"CompanyName": "text", ...}}}, ...}. A file without a version resource, or that
pefile refuses, maps to null. Texts are decoded from pefile's UTF-8 bytes."""
import json
import sys

import pefile


def dotted(ms, ls):
    return "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)


def read(path):
    try:
        pe = pefile.PE(path)
    except pefile.PEFormatError:
        return None
    if not hasattr(pe, "VS_VERSIONINFO"):
        return None
    out = {"fixed_file": None, "fixed_product": None, "translation": None, "tables": {}}
    if hasattr(pe, "VS_FIXEDFILEINFO") and pe.VS_FIXEDFILEINFO:
        fixed = pe.VS_FIXEDFILEINFO[0]
        out["fixed_file"] = dotted(fixed.FileVersionMS, fixed.FileVersionLS)
        out["fixed_product"] = dotted(fixed.ProductVersionMS, fixed.ProductVersionLS)
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                key = table.LangID.decode("ascii").upper()
                out["tables"][key] = {k.decode("utf-8"): v.decode("utf-8") for k, v in table.entries.items()}
            for var in getattr(entry, "Var", []):
                words = var.entry.get(b"Translation")
                if words:
                    first = words.split()[:2]
                    out["translation"] = [int(first[0], 16), int(first[1], 16)]
    return out


print(json.dumps({path: read(path) for path in sys.argv[1:]}))
