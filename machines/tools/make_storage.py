#!/usr/bin/env python3
"""Writes a machine description's storage section (storage.json): one CSMI host adapter on SCSI port 2 with
N SAS disks behind expanders, 128 per expander, each expander on an adapter phy of its own, and an
8-bay enclosure on the first expander holding the first eight disks.

Usage: make_storage.py --drives N FOLDER     storage.json in FOLDER (a copy of the sample, say)
"""
import argparse
import json
import os


def description(drives):
    devices = {}
    phys = []
    for e in range((drives + 127) // 128 or 1):
        exp_id = "exp%d" % e
        first, last = e * 128, min(drives, (e + 1) * 128)
        exp_phys = ["disk%d" % i for i in range(first, last)]
        if e == 0:
            exp_phys.append({"device": "enc0", "virtual": True})
        devices[exp_id] = {"kind": "expander", "sas_address": "500A0B8C%08X" % (0x100000 + e), "phys": exp_phys}
        phys.append(exp_id)
    for i in range(drives):
        devices["disk%d" % i] = {"kind": "disk", "sas_address": "5000C7A1%08X" % (0x1000 + i), "vendor": "KESTRAL",
                                 "product": "KS10K600", "revision": "B104", "serial": "KSN%07d" % i,
                                 "last_lba": 1172123567, "block_length": 512, "rpm": 10000}
    bays = ["disk%d" % i for i in range(min(drives, 8))] + [None] * (8 - min(drives, 8))
    devices["enc0"] = {"kind": "enclosure", "sas_address": "500A0B8C0FFF0000", "vendor": "QV",
                       "product": "SAS ENCL 8BAY", "revision": "0210", "serial": "QVE8BGEN0001",
                       "supplies": [1, 1], "fans": [1, 1], "sensors": [1], "bays": bays}
    return {"adapters": [{"port": 2, "board_id": "0x41031E5B", "pci": "17:00.0", "serial": "QVH1702A0001",
                          "firmware": "16.17.1.0", "bios": "8.37.0.2", "phys": phys[:32], "devices": devices}]}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--drives", type=int, required=True)
    parser.add_argument("folder")
    args = parser.parse_args()
    if not 0 < args.drives <= 32 * 128:
        parser.error("--drives: 1 to 4096")
    with open(os.path.join(args.folder, "storage.json"), "w") as out:
        json.dump(description(args.drives), out, indent=1)
        out.write("\n")


if __name__ == "__main__":
    main()
