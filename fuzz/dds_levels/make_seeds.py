#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_dds_levels: one count byte, then a small DDS file."""
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def chain(dxt1, width, height, levels):
    total = 0
    for _ in range(levels):
        total += ((width + 3) // 4) * ((height + 3) // 4) * (8 if dxt1 else 16)
        width, height = max(1, width // 2), max(1, height // 2)
    return total


def dds(fourcc, width, height, levels, data_bytes):
    header = bytearray(128)
    header[0:4] = b"DDS "
    struct.pack_into("<IIIII", header, 4, 124, 0x1 | 0x2 | 0x4 | 0x1000 | 0x20000 | 0x80000, height, width,
                     width * height // 2)
    struct.pack_into("<I", header, 28, levels)
    struct.pack_into("<II", header, 76, 32, 0x4)
    header[84:88] = fourcc
    struct.pack_into("<I", header, 108, 0x1000 | 0x400000 | 0x8)
    return bytes(header) + bytes((i * 37) & 0xFF for i in range(data_bytes))


SEEDS = {
    "dxt1-16x16-skip2.bin": (2, dds(b"DXT1", 16, 16, 5, chain(True, 16, 16, 5))),
    "dxt5-8x8-skip9.bin": (9, dds(b"DXT5", 8, 8, 4, chain(False, 8, 8, 4))),
    "dxt1-flat-8x2.bin": (3, dds(b"DXT1", 8, 2, 4, chain(True, 8, 2, 4))),
    "dxt3-short.bin": (1, dds(b"DXT3", 64, 64, 7, 40)),
    "not-dxt.bin": (1, dds(b"DX10", 16, 16, 5, 64)),
    "header-only.bin": (1, b"DDS " + bytes(60)),
}

os.makedirs(HERE, exist_ok=True)
for name, (count, body) in SEEDS.items():
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(bytes([count]) + body)
