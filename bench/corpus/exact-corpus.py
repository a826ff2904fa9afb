#!/usr/bin/env python3
"""Writes a folder tree for timing the exact-copy search against jdupes and rdfind.

    bench/corpus/exact-corpus.py DIR [--files 2400] [--width 640] [--height 480] [--seed 1]

Of the files, half are uncompressed 8-bit RGB TIFFs of one size that are not copies of each
other: they share the header and most pixels and differ in one 4 KiB patch in their second
half, so a prefix comparison cannot tell them apart. A sixth are other files of assorted
sizes, and a third are byte-identical copies of earlier files in other folders. The same
seed gives the same tree.
"""
import argparse
import os
import random
import struct


def tiff_header(width, height):
    # Little-endian baseline TIFF: header, one IFD, strip data right after it.
    entries = [
        (256, 4, 1, width),            # ImageWidth
        (257, 4, 1, height),           # ImageLength
        (258, 3, 1, 8),                # BitsPerSample (8,8,8 via SamplesPerPixel)
        (259, 3, 1, 1),                # Compression: none
        (262, 3, 1, 2),                # Photometric: RGB
        (273, 4, 1, 0),                # StripOffsets, patched below
        (277, 3, 1, 3),                # SamplesPerPixel
        (278, 4, 1, height),           # RowsPerStrip
        (279, 4, 1, width * height * 3),  # StripByteCounts
    ]
    ifd_size = 2 + 12 * len(entries) + 4
    data_offset = 8 + ifd_size
    out = bytearray(b"II*\x00" + struct.pack("<I", 8))
    out += struct.pack("<H", len(entries))
    for tag, typ, count, value in entries:
        if tag == 273:
            value = data_offset
        if typ == 3:
            out += struct.pack("<HHIHH", tag, typ, count, value, 0)
        else:
            out += struct.pack("<HHII", tag, typ, count, value)
    out += struct.pack("<I", 0)
    return bytes(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("--files", type=int, default=2400)
    ap.add_argument("--width", type=int, default=640)
    ap.add_argument("--height", type=int, default=480)
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    rng = random.Random(a.seed)

    same_size = a.files // 2
    copies = a.files // 3
    assorted = a.files - same_size - copies
    pixels = a.width * a.height * 3
    header = tiff_header(a.width, a.height)
    base = bytearray(rng.randbytes(pixels))

    written = []

    def put(rel, data):
        path = os.path.join(a.dir, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        written.append(rel)

    for i in range(same_size):
        body = bytearray(base)
        at = rng.randrange(pixels // 2, pixels - 4096)
        body[at:at + 4096] = rng.randbytes(4096)
        put(f"scans/roll{i // 100:02d}/scan_{i:05d}.tif", header + body)
    for i in range(assorted):
        size = rng.randrange(200_000, 3_000_000)
        put(f"camera/day{i // 100:02d}/IMG_{i:05d}.jpg", rng.randbytes(size))
    originals = list(written)
    for i in range(copies):
        src = rng.choice(originals)
        with open(os.path.join(a.dir, src), "rb") as f:
            data = f.read()
        put(f"backup/set{i // 100:02d}/copy_{i:05d}_{os.path.basename(src)}", data)
    print(f"{len(written)} files in {a.dir}: {same_size} same-size TIFFs, {assorted} assorted, {copies} copies")


if __name__ == "__main__":
    main()
