#!/usr/bin/env python3
"""Writes N sparse disk images, each with one extended partition in the MBR and a
chain of M logical drives of type 6 behind it; every EVERY-th EBR (default: every
other one) carries a link stamp with a name of its own. The tables are written
directly, since sfdisk stops at 60 partitions.

Usage: make_images.py DIR N M [EVERY]"""
import os
import struct
import sys

SECTOR = 512
EXTENDED_START = 2048  # sectors before the extended partition
GAP = 63               # sectors from an EBR to its logical drive
DRIVE = 1024           # sectors of each logical drive


def entry(kind, relative, count):
    # boot flag, CHS start, type, CHS end, relative start, sector count
    return struct.pack("<B3sB3sII", 0, b"\xfe\xff\xff", kind, b"\xfe\xff\xff", relative, count)


def table(entries):
    return b"".join(entries).ljust(64, b"\0") + b"\x55\xaa"


def write_image(path, disk, drives, every):
    step = GAP + DRIVE
    length = drives * step
    with open(path, "wb") as f:
        f.truncate((EXTENDED_START + length + 2048) * SECTOR)
        f.seek(440)
        f.write(struct.pack("<I", 0x10000000 + disk))
        f.seek(446)
        f.write(table([entry(5, EXTENDED_START, length)]))
        for k in range(drives):
            sector = bytearray(SECTOR)
            if k % every == 0:
                name = ("D%03dP%04d" % (disk, k)).encode()
                sector[0:136] = b"TVXLINK" + name.ljust(128, b"\0") + b"\0"
            links = [entry(6, GAP, DRIVE)]
            if k + 1 < drives:
                links.append(entry(5, (k + 1) * step, step))
            sector[446:512] = table(links)
            f.seek((EXTENDED_START + k * step) * SECTOR)
            f.write(bytes(sector))


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit("usage: make_images.py DIR N M [EVERY]")
    folder, disks, drives = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    every = int(sys.argv[4]) if len(sys.argv) == 5 else 2
    if disks < 1 or drives < 1 or every < 1:
        sys.exit("make_images.py: N, M and EVERY must be at least 1")
    os.makedirs(folder, exist_ok=True)
    for i in range(disks):
        write_image(os.path.join(folder, "disk%03d.img" % i), i, drives, every)


if __name__ == "__main__":
    main()
