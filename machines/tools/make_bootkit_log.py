#!/usr/bin/env python3
"""Builds the 64 KB event-log image of a boot-media kit's log disk: text lines, each ended by a NUL,
from the start of the area; the rest of the area is 0xFF, as on an erased card.

Every line begins with seven decimal numbers, each followed by ":" (year, month, day, hour, minute,
second, log run), then the event text.

Usage: make_bootkit_log.py                 the sample's image: machines/sample/bootkit-log.bin
       make_bootkit_log.py --lines N OUT   an image of N generated lines in one run (benchmarks, tests)
       make_bootkit_log.py --from TEXT OUT an image of the lines of the text file TEXT
"""
import argparse
import os
import sys

AREA = 65536

# The sample: an older run (6) that the newest run (7) follows; run 7 lost and regained redundancy and
# saw a transfer error on card 1.
SAMPLE = [
    "2026:12:1:8:0:1:6:Active Fw Version 2.4.0",
    "2026:12:1:8:0:2:6:System State Redundant Active",
    "2026:12:1:8:0:3:6:Redundancy lost, active card SD0",
    "2026:12:9:6:30:1:7:Active Fw Version 2.4.1",
    "2026:12:9:6:30:2:7:SD0 Error Status = (0, 1, 0, 0)",
    "2026:12:9:6:30:3:7:SD1 Error Status = (2, 0, 1, 0)",
    "2026:12:9:6:30:4:7:SD0 State Active",
    "2026:12:9:6:30:5:7:SD1 State Active",
    "2026:12:9:6:30:6:7:System State Redundant Active",
    "2026:12:10:14:2:9:7:Redundancy lost, active card SD0",
    "2026:12:10:14:3:0:7:Transfer Error on C1 Reads = 2 Writes = 3",
    "2026:12:10:14:9:41:7:Redundancy regained",
]


def image(lines):
    area = bytearray(b"\xff" * AREA)
    at = 0
    for line in lines:
        data = line.encode("ascii")[:127] + b"\x00"
        if at + len(data) > AREA:
            raise SystemExit("the lines do not fit into 64 KB")
        area[at:at + len(data)] = data
        at += len(data)
    return bytes(area)


def generated(count):
    lines = []
    for i in range(count):
        kind = i % 4
        stamp = "2026:12:%d:%d:%d:%d:9:" % (1 + i // 1440 % 28, i // 60 % 24, i % 60, i % 60)
        text = ["SD0 State Active", "Transfer Error on C1 Reads = %d Writes = %d" % (i, i),
                "SD1 Error Status = (1, 2, 3, 4)", "System State Redundant Active"][kind]
        lines.append(stamp + text)
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--lines", type=int)
    parser.add_argument("--from", dest="source")
    parser.add_argument("out", nargs="?")
    args = parser.parse_args()
    if args.lines is not None:
        lines = generated(args.lines)
    elif args.source:
        with open(args.source, encoding="ascii") as f:
            lines = [l.rstrip("\n") for l in f if l.strip()]
    else:
        lines = SAMPLE
    out = args.out or os.path.join(os.path.dirname(__file__), "..", "sample", "bootkit-log.bin")
    with open(out, "wb") as f:
        f.write(image(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
