#!/usr/bin/env python3
"""Scores the near-duplicate scan against findimagedupes on a corpus of near-corpus.sh.

    bench/corpus/near-compare.py BENCH_BINARY DIR

Truth: two files are near duplicates exactly when they sit in the same source folder.
Each tool's groups become pairs (every two files of one group); precision and recall are
taken over those pairs. Both tools start cold of their own caches (findimagedupes gets a
fresh fingerprint database), on a warm page cache. Prints one JSON object.
"""
import itertools
import json
import os
import subprocess
import sys
import tempfile
import time


def pairs_of(groups):
    out = set()
    for g in groups:
        for a, b in itertools.combinations(sorted(os.path.realpath(p) for p in g), 2):
            out.add((a, b))
    return out


def score(found, truth, seconds, photos):
    tp = len(found & truth)
    return {
        "pairs": len(found),
        "precision": round(tp / len(found), 4) if found else 1.0,
        "recall": round(tp / len(truth), 4) if truth else 1.0,
        "seconds": round(seconds, 3),
        "photos_per_second": round(photos / seconds, 1),
    }


def main():
    bench, root = sys.argv[1], os.path.realpath(sys.argv[2])
    files = [os.path.join(d, f) for d, _, fs in os.walk(root) for f in fs]
    by_folder = {}
    for f in files:
        by_folder.setdefault(os.path.dirname(f), []).append(f)
    truth = pairs_of(by_folder.values())
    report = {"photos": len(files), "sources": len(by_folder), "true_pairs": len(truth)}

    for level in ("strict", "balanced", "loose"):
        t0 = time.monotonic()
        out = json.loads(subprocess.run([bench, "near", root, "--level", level], check=True,
                                        capture_output=True, text=True).stdout)
        wall = time.monotonic() - t0
        r = score(pairs_of(out["groups"]), truth, wall, len(files))
        r["scan_seconds"] = round(out["seconds"], 3)
        r["failures"] = len(out["failures"])
        r["low_detail"] = out.get("lowDetail", 0)
        report["kerravine_" + level] = r

    with tempfile.TemporaryDirectory() as tmp:
        t0 = time.monotonic()
        out = subprocess.run(["findimagedupes", "-f", os.path.join(tmp, "db"), "-R", "--", root], check=True,
                             capture_output=True, text=True).stdout
        wall = time.monotonic() - t0
    groups = [line.split(" ") for line in out.splitlines() if line.strip()]
    report["findimagedupes"] = score(pairs_of(groups), truth, wall, len(files))
    print(json.dumps(report, indent=1))


if __name__ == "__main__":
    main()
