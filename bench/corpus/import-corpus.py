#!/usr/bin/env python3
"""Writes a folder tree for timing an import against `rsync -a --fsync`.

    bench/corpus/import-corpus.py DIR --kind ordinary|same-size [--files N] [--seed 1]

ordinary (default 1,500 files, about 2 GB): camera-like files of assorted sizes, 0.3-2.5 MB,
so that few share a size and planning hashes almost nothing.
same-size (default 200 files of 10 MiB, about 2 GB): uncompressed-RAW-like files that all
have one size, so that with "Skip exact duplicates" on planning hashes every one; a tenth
are byte-identical copies of earlier ones in another folder. The same seed gives the same tree.
"""
import argparse
import os
import random


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("--kind", choices=["ordinary", "same-size"], default="ordinary")
    ap.add_argument("--files", type=int)
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    rng = random.Random(a.seed)

    def put(rel, data):
        path = os.path.join(a.dir, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    total = 0
    if a.kind == "ordinary":
        files = a.files or 1500
        for i in range(files):
            data = rng.randbytes(rng.randrange(300_000, 2_500_000))
            put(f"DCIM/{100 + i // 250}CANON/IMG_{i:05d}.JPG", data)
            total += len(data)
    else:
        files = a.files or 200
        size = 10 * 1024 * 1024
        copies = files // 10
        header = b"II*\x00" + rng.randbytes(4092)
        originals = []
        for i in range(files - copies):
            data = header + rng.randbytes(size - len(header))
            rel = f"DCIM/{100 + i // 100}NIKON/DSC_{i:05d}.NEF"
            put(rel, data)
            originals.append(rel)
            total += len(data)
        for i in range(copies):
            src = rng.choice(originals)
            with open(os.path.join(a.dir, src), "rb") as f:
                data = f.read()
            put(f"backup/{os.path.basename(src)[:-4]}_copy{i}.NEF", data)
            total += len(data)
    print(f"{files} files, {total / 1e9:.2f} GB in {a.dir} ({a.kind})")


if __name__ == "__main__":
    main()
