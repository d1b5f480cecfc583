#!/usr/bin/env python3
"""Builds resource-only PE images with a version resource (VS_VERSIONINFO) from a JSON list.

    make_version_pe.py SPEC.json OUT_DIR [--times FILES_JSON]

SPEC.json is a list of images:
    {"file": "c/Program Files/OEM/TLR/Service/tlr.exe",   path of the image below OUT_DIR
     "format": "pe32+" | "pe32",                          default pe32+
     "fixed": {"file": "1.30.0.0", "product": "1.30.0.0"}, the fixed part (absent: none)
     "translations": [["0409", "04B0"], ...],             \\VarFileInfo\\Translation (absent: none;
                                                          "raw": "0904" gives those bytes as they stand)
     "tables": {"040904B0": {"CompanyName": "...", ...}},  string tables; a value null is stored empty
                                                          with length 0
     "written": "2024-03-12T10:20:30Z",                   its last-write time (for --times)
     "resource": "version" | "other" | "none" | "text"}   "other": a resource of another type only;
                                                          "none": no resources; "text": no PE at all
With --times, FILES_JSON (the description's files section) is written with the "written" times of the
images whose file lies below a drive letter ("c/..." is C:\\...). Only the standard library is used.
"""
import json
import os
import struct
import sys

FILE_ALIGNMENT = 0x200
SECTION_RVA = 0x1000


def align(n, to):
    return (n + to - 1) // to * to


def pad4(data):
    return data + b"\0" * (align(len(data), 4) - len(data))


def version_numbers(text):
    parts = [int(p) for p in text.split(".")]
    parts += [0] * (4 - len(parts))
    return (parts[0] << 16 | parts[1], parts[2] << 16 | parts[3])


def block(key, value, value_length, wtype, children=b""):
    """One VS_VERSIONINFO block: header, key, padding, value, padding, children."""
    head = struct.pack("<HHH", 0, value_length, wtype) + (key + "\0").encode("utf-16-le")
    body = pad4(head) + value
    if children:
        body = pad4(body) + children
    return struct.pack("<H", len(body)) + body[2:]


def version_resource(image):
    fixed = b""
    if "fixed" in image:
        fms, fls = version_numbers(image["fixed"]["file"])
        pms, pls = version_numbers(image["fixed"]["product"])
        fixed = struct.pack("<13I", 0xFEEF04BD, 0x00010000, fms, fls, pms, pls, 0x3F, 0, 0x40004, 1, 0, 0, 0)
    children = b""
    tables = image.get("tables", {})
    if tables:
        string_tables = b""
        for name, strings in tables.items():
            entries = b""
            for key, text in strings.items():
                if text is None:
                    entries += pad4(block(key, b"", 0, 1))
                else:
                    value = (text + "\0").encode("utf-16-le")
                    entries += pad4(block(key, value, len(text) + 1, 1))
            string_tables += pad4(block(name, b"", 0, 1, entries))
        children += pad4(block("StringFileInfo", b"", 0, 1, string_tables))
    if "translations" in image:
        translations = image["translations"]
        if isinstance(translations, dict):
            value = bytes.fromhex(translations["raw"])
        else:
            value = b"".join(struct.pack("<HH", int(l, 16), int(c, 16)) for l, c in translations)
        var = block("Translation", value, len(value), 0)
        children += pad4(block("VarFileInfo", b"", 0, 1, pad4(var)))
    return block("VS_VERSION_INFO", fixed, len(fixed), 0, children)


def resource_section(type_id, data, language=0x0409):
    """A resource directory with one type, one name (1), one language, and the data."""
    def directory(entry_id, offset, subdirectory):
        head = struct.pack("<IIHHHH", 0, 0, 0, 0, 0, 1)
        return head + struct.pack("<II", entry_id, offset | (0x80000000 if subdirectory else 0))

    # Three directories of 24 bytes each, then the data entry, then the data.
    types = directory(type_id, 24, True)
    names = directory(1, 48, True)
    languages = directory(language, 72, False)
    data_offset = align(72 + 16, 8)
    entry = struct.pack("<IIII", SECTION_RVA + data_offset, len(data), 0, 0)
    section = types + names + languages + entry
    return section + b"\0" * (data_offset - len(section)) + data


def pe_image(resources, pe32, driver):
    machine = 0x14C if pe32 else 0x8664
    optional_size = 224 if pe32 else 240
    characteristics = 0x0102 if pe32 else 0x0022
    section_size = len(resources)
    raw_size = align(section_size, FILE_ALIGNMENT) if section_size else 0
    image_size = SECTION_RVA + align(max(section_size, 1), 0x1000)
    dos = b"MZ" + b"\0" * 58 + struct.pack("<I", 0x40)
    coff = struct.pack("<4sHHIIIHH", b"PE\0\0", machine, 1, 0, 0, 0, optional_size, characteristics)
    subsystem = 1 if driver else 3
    if pe32:
        optional = struct.pack("<HBBIIIIII", 0x10B, 14, 0, 0, raw_size, 0, 0, 0, SECTION_RVA)
        optional += struct.pack("<III", 0x10000000, 0x1000, FILE_ALIGNMENT)
        optional += struct.pack("<HHHHHHI", 6, 0, 0, 0, 6, 0, 0)
        optional += struct.pack("<IIIHH", image_size, FILE_ALIGNMENT, 0, subsystem, 0x0140)
        optional += struct.pack("<IIII", 0x100000, 0x1000, 0x100000, 0x1000)
        optional += struct.pack("<II", 0, 16)
    else:
        optional = struct.pack("<HBBIIIII", 0x20B, 14, 0, 0, raw_size, 0, 0, 0)
        optional += struct.pack("<QII", 0x140000000, 0x1000, FILE_ALIGNMENT)
        optional += struct.pack("<HHHHHHI", 6, 0, 0, 0, 6, 0, 0)
        optional += struct.pack("<IIIHH", image_size, FILE_ALIGNMENT, 0, subsystem, 0x8160)
        optional += struct.pack("<QQQQ", 0x100000, 0x1000, 0x100000, 0x1000)
        optional += struct.pack("<II", 0, 16)
    directories = [(0, 0)] * 16
    if section_size:
        directories[2] = (SECTION_RVA, section_size)
    optional += b"".join(struct.pack("<II", rva, size) for rva, size in directories)
    assert len(optional) == optional_size
    section = struct.pack("<8sIIIIIIHHI", b".rsrc", max(section_size, 1), SECTION_RVA, raw_size,
                          FILE_ALIGNMENT if raw_size else 0, 0, 0, 0, 0, 0x40000040)
    headers = dos + coff + optional + section
    headers += b"\0" * (FILE_ALIGNMENT - len(headers))
    return headers + resources + b"\0" * (raw_size - section_size)


def image_bytes(image):
    kind = image.get("resource", "version")
    if kind == "text":
        return b"This is no program image.\r\n"
    if kind == "none":
        resources = b""
    elif kind == "other":
        resources = resource_section(24, b"<assembly/>")  # a manifest, no version
    else:
        resources = resource_section(16, version_resource(image))
    name = image["file"].lower()
    return pe_image(resources, image.get("format") == "pe32", name.endswith(".sys"))


def drive_path(file):
    parts = file.split("/")
    if len(parts) < 2 or len(parts[0]) != 1 or not parts[0].isalpha():
        return None
    return parts[0].upper() + ":\\" + "\\".join(parts[1:])


def main(argv):
    if len(argv) not in (3, 5) or (len(argv) == 5 and argv[3] != "--times"):
        sys.stderr.write("usage: make_version_pe.py SPEC.json OUT_DIR [--times FILES_JSON]\n")
        return 2
    with open(argv[1], encoding="utf-8") as f:
        images = json.load(f)
    times = {}
    for image in images:
        path = os.path.join(argv[2], image["file"])
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(image_bytes(image))
        drive = drive_path(image["file"])
        if "written" in image and drive:
            times[drive] = image["written"]
    if len(argv) == 5:
        with open(argv[4], "w", encoding="utf-8") as f:
            json.dump(dict(sorted(times.items())), f, indent=2)
            f.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
